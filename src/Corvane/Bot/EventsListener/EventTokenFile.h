#pragma once
// The event token file of the events listener: the last saved end token of the event stream,
// so that a restarted bot continues where it stopped. Its content is exactly one JSON string
// (the token's text), written without a trailing line feed. The start's check resolves the path
// once, and the run's saves reuse that directory's descriptor. It belongs to the listener's
// module: its log lines name Corvane.Bot.EventsListener.

#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::bot {

// Why a token file is refused whose save in place was cut short in the middle of a token over a
// page, which leaves its first byte blank: a NUL byte (writeInPlace, inPlaceBlank).
inline constexpr std::string_view cutShortSaveMessage =
    "a save into it was cut short, which leaves its first byte blank; remove the file to start from the newest events";

// The token the first event-stream request starts from, read from tokenFile.
// - No file given: logs a warning and gives nullopt.
// - The path is the one the start's check resolved and kept for the run (checkEventTokenFile), so
//   the token is read from the file the saves replace; without a check it is resolved now
//   (resolvePath). Its links are followed as a save follows them: never one of another user in a
//   guarded sticky directory, dangling or not.
//
// - Nothing to read: nullopt, after two debug lines. That is a missing name, a missing directory on
//   the way, a name under a file that is no directory (ENOENT, ENOTDIR), or a directory.
// - Otherwise the file is opened without waiting (a FIFO put there never blocks the start) and
//   without following a link put there since, read whole and decoded as one JSON string (white
//   space around it allowed); a debug line gives the token.
// - A file whose first byte is a NUL, as a save cut short leaves it, is refused whatever follows:
//   that is looked at before anything else.
//
// Throws corvane::UserError with the message "Failed to read event token from " + quoted path +
// " event token file: " + why:
// - cutShortSaveMessage for a file cut short;
// - the decoder's text for a content that holds no JSON string;
// - "Error in $: the event token is longer than 16384 bytes, more than a request can carry" for a
//   token over tokenByteLimit bytes.
//
// Throws corvane::FileError (name, operation, reason):
// - "follow link" (the link): "a symbolic link of another user in a sticky directory that others
//   may write is not followed", with "that its group may write" where only its group may;
// - "open" (path): "a link in /proc (as /dev/fd/N or /proc/self/fd/N) is refused, as a save
//   replaces the file: give the file's own path" for a path that ends at one, or a directory on
//   the way that cannot be opened;
// - "open" (path): "Too many levels of symbolic links" for a loop of links;
// - "readlink" (path): a link that cannot be read;
//
// - "stat" (path): any other failure to look at what the links lead to, since starting from the
//   newest events would skip those since the last save;
// - "open" (the file the links lead to): "not a regular file" for anything but a regular file,
//   and "Too many levels of symbolic links" for a link put there since;
// - "read" (the file the links lead to): "longer than 1048576 bytes", "invalid byte sequence (not
//   UTF-8 text)", or a failure to read.
std::optional<EventToken> readInitialEventToken(const std::optional<std::string>& tokenFile);

// What the listener does with a chunk's end token, the first of these that applies:
// - No file: nothing.
// - The token equals current: nothing, after one debug line.
// - The chunk was empty: nothing, after one debug line.
// - Otherwise: one debug line, then writeEventTokenFile.
// Throws corvane::FileError when the save fails.
void saveEventToken(const std::optional<std::string>& tokenFile, const std::optional<EventToken>& current,
                    const EventToken& end, bool chunkEmpty);

// Why the file could not hold the token so that readInitialEventToken gives it back; nullopt when
// it can.
// - "it is longer than 16384 bytes, more than a request can carry": over tokenByteLimit, counted
//   in the token's own bytes.
// - "its JSON string is not UTF-8 text".
std::optional<std::string> whyEventTokenCannotBeSaved(const EventToken& token);

// Checks, before the bot starts, that writeEventTokenFile could replace the file, by doing what a
// save does (checkReplacement) without changing what the file holds.
// - The path is resolved anew (resolvePath) and kept for the run: the saves reuse its directory's
//   descriptor and last name, so nothing renamed in the path's directories since turns them
//   elsewhere.
// - Its links are followed as a save follows them: never one of another user in a guarded sticky
//   directory.
//
// - It must name a regular file, or a missing one in an existing directory.
// - An existing file must be one readInitialEventToken reads and takes a token from, else its
//   failure, before anything is copied or replaced ("read: longer than 1048576 bytes", a
//   corvane::UserError for a content that holds no token).
// - It is then replaced by a copy of what that read took, through the one descriptor it opened,
//   with the mode (less any set-ID or sticky bits) and the group that descriptor shows, as
//   replaceFile gives them: it is never left empty or missing, and nothing put at the path
//   meanwhile is copied.
// - A new file made for a missing one is removed again.
//
// - Where the directory admits no new file (an immutable or append-only one makes none at all),
//   or none may be renamed over the file (a file bind-mounted there, a sticky directory of another
//   user), the file must exist and open for writing.
// - The saves are then made in place, at once, with no new file first (the run keeps what the
//   check found).
// - A warning then says so, whatever a save said before: "Event token file " + quoted path + " is
//   saved in place, as no new file may be renamed over it", or "..., as its directory admits no
//   new file".
//
// Throws corvane::FileError ("path: operation: reason") otherwise:
// - "open: No such file or directory": an empty path, a missing directory;
// - "open: Not a directory": a name under a file;
// - "open: Too many levels of symbolic links": a loop of links, or a link put at the file's name
//   since;
// - "open: Is a directory" (also for any path with a final slash), and "open: not a regular file"
//   for a FIFO or a device;
// - "open: Read-only file system": an existing file on a read-only mount;
// - "open: Operation not permitted": a file that can be neither replaced nor written, such as an
//   immutable one;
// - "open" for a path that ends at a link in /proc, and "follow link" or "readlink" for a link, as
//   readInitialEventToken words them;
// - "create temporary file: ...": a missing file on a read-only mount, or in a directory that
//   admits no new file (a locked, immutable or append-only one);
// - "write: No space left on device": a file system without room.
void checkEventTokenFile(const std::string& path);

// Replaces the file's content with the token's compact JSON string through replaceFile, so that
// the file holds the old token or the new one at every moment.
// - The path is the one the start's check resolved (or the first save, without a check): its
//   directory's descriptor and last name are reused, so a link among its directories turned
//   elsewhere since turns nothing.
// - A symbolic link was followed by that resolution, and its target is replaced; a link put at the
//   file's name since is refused.
// - A regular file (or a missing one) is replaced atomically: the bytes go to a new file in the
//   same directory, are flushed to disk and renamed over the target.
// - The target keeps its mode and its group, or loses the group's bits where the bot may not give
//   the group (FileTarget); a new file gets 0600, whatever the umask.
// - The termination signals (terminationSignals) are held back in the calling thread meanwhile.
//
// - When the directory admits no new file, or the rename over an existing file is refused as
//   replaceFile admits, the file is written in place (writeInPlace): the string padded with spaces
//   over the old one, flushed, then cut; a failure after the new string went over the old one puts
//   the old one back.
// - A save in place is warned of in the check's words once per run, unless the start's check
//   gave it.
// - Once the start's check or a save of the run found the file saved in place, the later saves
//   write it in place at once, making no new file that would only be refused (replaceFile's
//   known); a file removed since is replaced as usual.
//
// Throws corvane::FileError ("path: operation: reason"), and writes nothing:
// - "write: the event token cannot be saved: " + why, for a token that whyEventTokenCannotBeSaved
//   refuses;
// - "open: Is a directory", and "open: not a regular file" for a FIFO or a device;
// - "open: Too many levels of symbolic links" for a link put at the file's name since;
// - what the check's resolution throws, where the save resolves the path itself ("open: No such
//   file or directory" for a missing directory).
// Otherwise it throws what replaceFile throws when the save fails.
void writeEventTokenFile(const std::string& path, const EventToken& token);

}  // namespace corvane::bot
