#pragma once
// Writing a text over a file in place, for a file that cannot be replaced through a new one
// (Replace.h): at every moment the file holds the old text or the new one followed by white
// space, which a JSON reader takes, and a write that fails puts the old text back.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvane {

// Makes bytes the whole content of the regular file open as fd, so that at every moment it holds
// the old content or the new one, for a reader that takes white space after the text (JSON).
// - The old bytes about to be overwritten are read first, through a descriptor of their own,
//   opened for reading, where fd is open for writing only.
// - A file that grows first gets the room as spaces after the old text: a full disk fails there,
//   and the file is cut back.
// - The bytes then go over the old ones from the start, padded with spaces to the old length, in
//   one write, and are flushed to disk; only then is the file cut to their length, which also
//   frees room reserved past it (reserveRoom, in Output.h). A crash in between leaves the new
//   text with spaces after it.
// - Padding goes no further than textFileByteLimit, beyond which no reader took the old content
//   anyway.
//
// - One write is whole against a kill only within a page (4 KiB): a longer text, new or old (no
//   real token comes near one), has its first byte blanked first (inPlaceBlank) and written last.
//   A kill meanwhile leaves a file its reader refuses, never a mix that reads as a third text.
// - A failure once the new bytes go over the old ones (a write, a flush or the cut failing, as on
//   a failing disk) puts the old ones back the same way, with the old length, before it is
//   thrown: a failed write leaves the old content, never a new one that looks saved.
//
// Throws FileError (name, operation, reason):
// - "stat", "fcntl" or "read" before anything is written;
// - "write", "fsync" or "truncate" after;
// - where the old bytes could not be put back (or read: a file this process may not read), the
//   reason ends in " (and the old text could not be put back: <operation>: <reason>)", and the
//   file may hold the new content.
void writeInPlace(int fd, std::string_view bytes, const std::string& name);

// What writeInPlace puts as the first byte of a file while it writes a text over a page, for its
// reader to tell a write cut short: a NUL byte, which a JSON reader takes neither for white space
// (it would skip a space and read on) nor for the start of a text.
inline constexpr char inPlaceBlank = '\0';

}  // namespace corvane
