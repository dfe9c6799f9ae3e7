#pragma once
// The event token file of the events listener: the last saved end token of the event stream,
// so that a restarted bot continues where it stopped. Its content is exactly one JSON string
// (the token's text), written without a trailing line feed. Part of the listener's module: its
// log lines name Corvane.Bot.EventsListener.

#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::bot {

// Why a token file is refused whose save in place was cut short in the middle of a token over a
// page, which leaves its first byte blank: a NUL byte (writeInPlace, inPlaceBlank).
inline constexpr std::string_view cutShortSaveMessage =
    "a save into it was cut short, which leaves its first byte blank; remove the file to start from the newest events";

// The token the first event-stream request starts from.
// - No file given: logs a warning and gives nullopt.
// - The path's links are followed as a save follows them (followLinks: never one of another user in
//   a sticky directory that others may write, dangling or not: FileError (the link, "follow link",
//   ...)); a link that cannot be read throws FileError (path, "readlink", reason), a loop of links
//   among them, but for a name under a file that is no directory (ENOTDIR), which names nothing.
// - What they lead to is missing (ENOENT, ENOTDIR) or a directory: nullopt, after two debug lines.
//   Any other failure to examine it throws corvane::FileError (path, "stat", reason): starting from
//   the newest events would skip those since the last save.
// - Otherwise the file is read whole and decoded as one
//   JSON string (white space around it allowed). A file whose first byte is a NUL, as a save cut
//   short leaves it, throws corvane::UserError with the message "Failed to read event token from "
//   + quoted path + " event token file: " + cutShortSaveMessage, whatever follows; otherwise a
//   decoding failure throws corvane::UserError with that message ending in the decoder's text,
//   and so does a token over tokenByteLimit bytes ("Error in $: the event token is longer than
//   16384 bytes, more than a request can carry"); a failure to read throws corvane::FileError,
//   also for bytes that are not UTF-8 text ("read: invalid byte sequence (not UTF-8 text)") and
//   for anything but a regular file ("open: not a regular file"), which is opened without waiting
//   (a FIFO put there never blocks the start).
std::optional<EventToken> readInitialEventToken(const std::optional<std::string>& tokenFile);

// What the listener does with a chunk's end token, in this order: nothing without a file;
// nothing (one debug line) when the token equals current; nothing (one debug line) when the
// chunk was empty; otherwise one debug line and writeEventTokenFile. Throws corvane::FileError
// when the save fails.
void saveEventToken(const std::optional<std::string>& tokenFile, const std::optional<EventToken>& current,
                    const EventToken& end, bool chunkEmpty);

// Why the file could not hold the token so that readInitialEventToken gives it back: "it is
// longer than 16384 bytes, more than a request can carry" (tokenByteLimit, counted in the
// token's own bytes) or "its JSON string is not UTF-8 text"; nullopt when it can.
std::optional<std::string> whyEventTokenCannotBeSaved(const EventToken& token);

// Checks, before the bot starts, that writeEventTokenFile could replace the file, by doing what a
// save does (checkReplacement): the path, its symbolic links followed (followLinks: never one of
// another user in a sticky directory that others may write), must name a regular file or a missing
// one in an existing directory. An existing file must be one readInitialEventToken reads and takes
// a token from (else its failure, before anything is copied or replaced: "read: longer than 1048576
// bytes", a corvane::UserError for a content that holds no token); it is replaced by a copy of what
// that read took, through the one descriptor it opened (with the mode, less any set-ID or sticky
// bits, and the group that descriptor shows, as replaceFile gives them; so it is never left empty
// or missing, and nothing put at the path meanwhile is copied), and a new file made for a missing
// one is removed again. Where the directory admits no new file (an immutable or append-only one
// makes none at all), or none may be renamed over the file (a file bind-mounted there, a sticky
// directory of another user), the file must exist and open for writing: the saves are then made in
// place (at once, with no new file first: the run keeps what the check found), and a warning says
// so. Throws corvane::FileError ("path: operation: reason") otherwise: a directory ("open: Is a
// directory"), a FIFO or a device ("open: not a regular file"), a link loop ("readlink: ..."), a
// missing directory, a read-only mount, or a missing file in an immutable or append-only directory
// ("create temporary file: ..."), a file system without room ("write: No space left on device"), a
// file that can be neither replaced nor written, such as an immutable one ("open: Operation not
// permitted").
void checkEventTokenFile(const std::string& path);

// Replaces the file's content with the token's compact JSON string through replaceFile, so that the
// file holds the old token or the new one at every moment. A symbolic link is followed
// (followLinks) and its target replaced. A regular file (or a missing one) is replaced atomically:
// the bytes go to a new file in the same directory, are flushed to disk and renamed over the
// target, which keeps its mode and its group, or loses the group's bits where the bot may not give
// the group (FileTarget; a new file gets 0666 less the umask); SIGINT, SIGTERM and SIGHUP are held
// back in the calling thread meanwhile. When the directory admits no new file, or the rename over
// an existing file is refused as replaceFile admits, the file is written in place (writeInPlace:
// the string padded with spaces over the old one, flushed, then cut; a failure after the new string
// went over the old one puts the old one back), with a warning once per run unless the start's
// check gave it. Once the start's check or a save of the run found the file (the path its links
// lead to) saved in place, the later saves write it in place at once, making no new file that would
// only be refused (replaceFile's known); a file removed since is replaced as usual. Throws
// corvane::FileError ("path: operation: reason"), and writes nothing, for anything else (a
// directory, a FIFO, a device) and for a token that whyEventTokenCannotBeSaved refuses.
void writeEventTokenFile(const std::string& path, const EventToken& token);

}  // namespace corvane::bot
