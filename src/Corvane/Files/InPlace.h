#pragma once
// Writing a text over a file in place, for a file that cannot be replaced through a new one
// (Replace.h): at every moment the file holds the old text or the new one followed by white
// space, which a JSON reader takes, and a write that fails puts the old text back.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>
#include <utility>

namespace corvane {

// Makes bytes the whole content of the regular file open as fd, so that at every moment it holds
// the old content or the new one, for a reader that takes white space after the text (JSON): a
// file that grows first gets the room as spaces after the old text (a full disk fails there, and
// the file is cut back), then the bytes go over the old ones from the start, padded with spaces to
// the old length, in one write, are flushed to disk, and only then is the file cut to their
// length. A crash in between leaves the new text with spaces after it. One write is whole against
// a kill only within a page (4 KiB), so a longer text, new or old (no real token comes near one),
// has its first byte blanked first (inPlaceBlank) and written last: a kill meanwhile leaves a file
// its reader refuses, never a mix that reads as a third text. Padding goes no further than
// textFileByteLimit, beyond which no reader took the old content anyway. The old bytes about to be
// overwritten are read first (through a descriptor of their own, for reading, where fd is open for
// writing only): a failure once the new bytes go over them (a write, a flush or the cut failing, as on a failing
// disk) puts them back the same way, with the old length, before it is thrown, so that a failed
// write leaves the old content, never a new one that looks saved. Throws FileError (name,
// operation, reason): "stat", "fcntl" or "read" before anything is written, "write", "fsync" or
// "truncate" after; where the old bytes could not be put back (or read: a file this process may
// not read), the reason ends in " (and the old text could not be put back: <operation>:
// <reason>)", and the file may hold the new content.
void writeInPlace(int fd, std::string_view bytes, const std::string& name);

// Room reserved in a regular file for a write to come, without changing what it holds or its
// length (fallocate with FALLOC_FL_KEEP_SIZE), so that a full file system shows at once rather
// than at a write after something that cannot be repeated. It keeps a descriptor of its own, and
// frees what lies beyond the file's end (a cut of the file to its own length; a failure is
// ignored, as what the file holds is the same either way) when freed, cancelled or destroyed.
class ReservedRoom {
public:
    ReservedRoom() = default;
    // size bytes from offset in the file open as fd (from 0 for a writeInPlace of a text of up to
    // size bytes). None where fd is no regular file or its file system cannot reserve room
    // (EOPNOTSUPP). Throws FileError (name, "fallocate", reason) otherwise: "No space left on
    // device" for a file system without the room; FileError (name, "stat" or "fcntl", reason).
    static ReservedRoom in(int fd, off_t offset, std::size_t size, const std::string& name);
    // size bytes where the next write to fd goes: at its offset, or at its end when it appends
    // (found without moving the offset, which other processes may share). None where fd cannot
    // seek, as no regular file.
    static ReservedRoom atWritePosition(int fd, std::size_t size, const std::string& name);
    // The same for the regular file at path, opened for writing without following a link and
    // without waiting: FileError (name, "open", ...) as writeInPlace's callers open it.
    static ReservedRoom at(const std::string& path, std::size_t size, const std::string& name);
    ReservedRoom(ReservedRoom&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), modified_(other.modified_) {}
    ReservedRoom& operator=(ReservedRoom&& other) noexcept;
    ReservedRoom(const ReservedRoom&) = delete;
    ReservedRoom& operator=(const ReservedRoom&) = delete;
    ~ReservedRoom() { free(); }

    // After the write it was reserved for (or one that may have changed the file).
    void free() noexcept;
    // Where nothing was written: the file's modification time is also put back as it was before
    // the reservation, which the reservation and the cut change (where this process may set it:
    // as the file's owner, or as root). Its change time stays changed.
    void cancel() noexcept;

private:
    ReservedRoom(int fd, const struct timespec& modified) : fd_(fd), modified_(modified) {}
    int fd_ = -1;
    struct timespec modified_ {};  // the file's modification time before the reservation
};

// What writeInPlace puts as the first byte of a file while it writes a text over a page, for its
// reader to tell a write cut short: a NUL byte, which a JSON reader takes neither for white space
// (it would skip a space and read on) nor for the start of a text.
inline constexpr char inPlaceBlank = '\0';

}  // namespace corvane
