#pragma once
// Reading files and writing standard output with the system calls themselves, so that every
// failure is seen and reported with the path: a directory, a short read, a full disk or a closed
// pipe is an error, never an empty result or a silent success. Text files are UTF-8.

#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace corvane {

// A file opened for reading under a path (openRetrying, so a terminal there never becomes the
// controlling terminal), closed when the handle goes away. "/dev/stdin" is a path like any other.
class ReadHandle {
public:
    // What may be read: anything, or only a regular file, which is then opened without waiting (a
    // FIFO never blocks the open) and anything else refused with FileError (path, "open", "not a
    // regular file", 0). A symbolic link is then not followed (FileError (path, "open", ELOOP's
    // description)): followLinks finds what it leads to.
    enum class Accepts { Anything, RegularFileOnly };

    // Throws FileError (path, "open", reason) when the file cannot be opened.
    explicit ReadHandle(std::string path, Accepts accepts = Accepts::Anything);
    ~ReadHandle();
    ReadHandle(ReadHandle&& other) noexcept;
    ReadHandle& operator=(ReadHandle&& other) noexcept;
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    // Reads up to size bytes into buffer, retrying when interrupted; 0 means end of file.
    // Throws FileError (path, "read", reason).
    std::size_t readSome(char* buffer, std::size_t size);

private:
    std::string path_;
    int fd_ = -1;
};

// Limits of what the commands read, generous for what they read it for, so that an endless
// source (/dev/zero, a huge file) ends in a clear error instead of exhausting memory.
// A line such as a password's:
inline constexpr std::size_t lineByteLimit = 64 * 1024;
// A message file: a homeserver refuses events above 64 KiB, so no message it accepts comes near.
inline constexpr std::size_t messageFileByteLimit = 1024 * 1024;
// Any other text file (credentials, event token, bot configuration): far more than they hold.
inline constexpr std::size_t textFileByteLimit = 1024 * 1024;

// readTextFileWithin(path, textFileByteLimit).
std::string readTextFile(const std::string& path);

// readTextFile for a file that must be a regular one, at path itself: it is opened without waiting,
// so that a FIFO put there never blocks the reader, and anything but a regular file is refused with
// FileError (path, "open", "not a regular file", 0), a symbolic link included.
std::string readRegularTextFile(const std::string& path);

// The bytes of the file open as handle, from where it stands to its end, as they are (not checked
// as UTF-8): at most limit, read no more than one byte past it, and then FileError (path, "read",
// "longer than <limit> bytes", 0); FileError (path, "read", reason) when reading fails.
std::string readAllWithin(ReadHandle& handle, std::size_t limit);

// readTextFile for a file of at most limit bytes; reads no more than one byte past the limit
// and then throws FileError (path, "read", "longer than <limit> bytes", 0).
std::string readTextFileWithin(const std::string& path, std::size_t limit);

// The first line of the file, without its line feed; a carriage return before it stays. A file
// without a line feed gives its whole content, an empty first line the empty text. Reads no
// further than the line feed: a seekable file is read in blocks and set back to just after it,
// anything else byte by byte. Throws FileError (path, "read first line", "end of file", 0) when
// the file is empty, FileError (path, "read first line", "longer than <limit> bytes", 0) when
// the line is longer than limit bytes, and FileError when it cannot be read or the line is not
// UTF-8 text.
std::string readFirstLineWithin(ReadHandle& handle, std::size_t limit);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isUtf8Text(std::string_view text);

// Throws FileError (path, "read", "invalid byte sequence (not UTF-8 text)", 0) unless text is
// well-formed UTF-8.
void requireUtf8Text(const std::string& path, std::string_view text);

// open(2) with O_NOCTTY added, retried when interrupted: the descriptor, or -1 with errno set. A
// terminal at path never becomes the controlling terminal of a process that leads its session
// without one (a daemon).
int openRetrying(const std::string& path, int flags, mode_t mode = 0);

// Throws FileError (path, operation, the system's description of errno value error).
[[noreturn]] void throwFileError(const std::string& path, std::string operation, int error);

// An open file descriptor, closed when the object goes away unless closed before.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now, reporting a failure (a delayed write error shows here) as FileError (path,
    // "close", reason).
    void close(const std::string& path);

private:
    int fd_;
};

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

// The path with every symbolic link at its end followed, a relative link read against the link's
// own directory; the path itself when it is no link. A dangling link gives the path it points to.
// Links are followed as the kernel follows them with fs.protected_symlinks on, whatever the
// system's setting: in a sticky directory that others may write, only a link of this user or of
// the directory's owner, since another user may have put one there to turn a write elsewhere.
// Throws FileError (the link, "follow link", "a symbolic link of another user in a sticky
// directory that others may write is not followed", 0) for such a link, and FileError (path,
// "readlink", reason) when a link cannot be read (ELOOP after 40 links). One of /proc's links to
// open files (/dev/fd/N, /proc/self/fd/N), which no other user can put anywhere and whose text
// may name a pipe, is where it stops: that path is given, for the kernel to follow.
std::string followLinks(const std::string& path);

// Whether path, as followLinks gave it, is one of /proc's links to open files, where it stopped.
bool isLinkToOpenFile(const std::string& path);

// open(2) of what followLinks leads to, retried when interrupted and never waiting: the descriptor,
// or -1 with errno set. A link put there since is not followed (O_NOFOLLOW), but for a /proc link
// to an open file. It is opened with O_NONBLOCK, checked on its descriptor, then made blocking
// again. A FIFO of another user is refused (its owner could read what is written), also one made
// there since the links were followed: FileError (path, "open", "a FIFO of another user is
// refused, as its owner could read what is written", 0), as requireModeCanBeSet refuses it; a
// FIFO that no one reads is not waited for: FileError (path, "open", "a FIFO that no one reads is
// refused, as its reader would be waited for", 0). With O_CREAT, an existing regular file is
// refused as the kernel refuses it with fs.protected_regular on, whatever the system's setting:
// in a sticky directory that others may write, one of another user who does not own the
// directory, since its owner reads what is written (FileError (path, "open", "a file of another
// user in a sticky directory that others may write is refused, as its owner could read what is
// written", 0)). Throws what followLinks throws.
int openFollowingLinks(const std::string& path, int flags, mode_t mode = 0);

// The signals that end a process unless it stops its work first: the terminal's interrupt and
// the requests to terminate.
inline constexpr std::array<int, 3> terminationSignals = {SIGINT, SIGTERM, SIGHUP};

// Holds the termination signals back in the calling thread while it lives; one that comes
// meanwhile acts when it ends. A file replaced through a new one is made, written and renamed
// under it, so that such a signal never leaves the new file behind. Only the calling thread is
// covered: a process whose other threads could take the signal must hold it back in them too.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// How a regular file, or a missing one, is replaced as a whole.
enum class Replacement {
    ThroughNewFile,    // a new file beside it, renamed over it
    InPlaceNoNewFile,  // the file itself rewritten (writeInPlace): its directory admits no new file
    InPlaceNoRename,   // the same, as no new file may be renamed over it (a mount point, a sticky directory)
};

// Who may read the file a replacement leaves.
enum class FileAccess {
    Kept,     // as before: a new file takes the old one's mode, or 0666 less the umask
    Private,  // its owner alone (0600), also when it is written in place: a file whose mode cannot be
              // made so (requireModeCanBeSet: another user's) is refused there, as it keeps a secret
};

// What is replaced: a regular file (when exists) or a missing one in an existing directory, at
// path, which is no symbolic link; failures name it name. mode is what a replacement of an
// existing file gets, less its set-user-ID, set-group-ID and sticky bits, which a file this
// process makes never carries: the file's own mode, or 0600 for FileAccess::Private.
struct FileTarget {
    std::string path;
    std::string name;
    bool exists = false;
    mode_t mode = 0;
    FileAccess access = FileAccess::Kept;
};

// Replaces the target's content by bytes, so that a reader sees the old content or the new one,
// never a part, with the termination signals held meanwhile. The bytes go to a new file beside
// it (".corvane-" and six characters: short, so that it fits wherever the target's name does),
// which is flushed to disk and renamed over the target. Where the directory refuses the new file,
// or the rename over an existing file is refused, for lack of permission (EACCES, EPERM: a locked
// directory, a sticky one of another user) or by a mount (EBUSY: a file bind-mounted there;
// EROFS: a directory on a read-only mount, which may still hold a writable file bind-mounted into
// it, as a container with a read-only root is handed one), the file is written in place: opened
// for writing without following a link, without waiting (a FIFO put there never blocks it) and
// only as a regular file (for FileAccess::Private, made 0600, and refused where it is another
// user's in a sticky directory that others may write, as openFollowingLinks refuses it), then
// written by writeInPlace, so bytes must be text that its reader takes with white space after it
// (JSON). How it was replaced. Throws FileError (name,
// operation, reason), with no new file left behind: "create temporary file", "write", "fsync",
// "rename" (another refusal), "open", "chmod" (a private file of another user written in place).
// known is how the caller found this target replaced before (by replaceFile or checkReplacement):
// where that was in place and the target exists, the file is written in place at once, with no
// new file (which would only be refused, and left behind by a kill meanwhile), and known is
// returned; a file found missing there (removed since it was examined) is replaced as without it.
Replacement replaceFile(const FileTarget& target, std::string_view bytes,
                        Replacement known = Replacement::ThroughNewFile);

// How the target can be replaced, found by doing what replaceFile does, without changing what the
// file holds. content is the existing file's content as its reader read and checked it through the
// one descriptor it opened: the new file takes it, with the target's mode (FileTarget), and is
// renamed over the file, so that a kill at any moment leaves the file's content; nothing but that
// content is ever copied, whatever has been put at the path since. Without content (nothing reads
// the file back, as for a file that is to be replaced whatever it holds) nothing is copied: the
// new file is removed again, and whether a rename over the file would be refused is told from the
// file and its directory (a mount point; an immutable or append-only file; a sticky directory
// where neither is this user's, unless this process holds CAP_FOWNER). The new file takes one
// byte first, truncated away again, so that a file system without room shows even where nothing
// is copied. Where replaceFile would write in place, the file is opened for writing (and for
// FileAccess::Private, its mode must be one this process may set, and it must not be another
// user's in a sticky directory that others may write), and closed again. Throws FileError as
// replaceFile does: "create temporary file" (a missing directory, a read-only mount without the
// file), "write" (a full file system), "rename", "open" (a file that cannot be written in place:
// an immutable one, one without write permission, one on a read-only mount, a private one of
// another user in a shared sticky directory), "chmod" (a private one of another user).
Replacement checkReplacement(const FileTarget& target, std::optional<std::string_view> content);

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

// What writeInPlace puts as the first byte of a file while it writes a text over a page, for its
// reader to tell a write cut short: a NUL byte, which a JSON reader takes neither for white space
// (it would skip a space and read on) nor for the start of a text.
inline constexpr char inPlaceBlank = '\0';

// For a file that is to hold a secret: where fd is a regular file, this process must be able to
// make its mode 0600 (as its owner, or as root), found by setting the mode to itself, which changes
// nothing; one already 0600 passes as it is. Throws FileError (name, "chmod", reason) when it may
// not: a file of another user. A named FIFO (one that others can open by its name) must be this
// user's, root included, since its owner could read it whatever its mode: FileError (name, "open",
// "a FIFO of another user is refused, as its owner could read what is written", 0). An anonymous
// pipe, a socket or a device passes.
void requireModeCanBeSet(int fd, const std::string& name);

// Whether fd is a regular file, which then gets mode 0600 unless it has it already (FileError
// (name, "chmod", reason)).
bool makePrivate(int fd, const std::string& name);

// For a descriptor in non-blocking mode whose write gave EAGAIN: waits until it can take bytes or
// has failed (poll(2) for POLLOUT, however long that takes), retrying when interrupted, so that
// the next write goes on or reports the failure. False, with errno set, when poll itself fails.
bool waitUntilWritable(int fd);

// Writes all bytes to the descriptor, continuing after partial writes, retrying when
// interrupted and waiting (waitUntilWritable) when a non-blocking descriptor is full. Throws
// FileError (name, "write", reason) on any other failure.
void writeAll(int fd, std::string_view bytes, const std::string& name);

// Writes all bytes to standard output, unbuffered. A failure throws FileError named
// FileError::standardOutput; a closed reading end gives errno EPIPE (SIGPIPE is ignored).
void writeStdout(std::string_view bytes);

// For a command that prints after an effect that must not be repeated: throws FileError
// (FileError::standardOutput, "write", EBADF's description) when standard output is open for
// reading only (as the process frame holds a closed one), FileError (…, "stat", reason) when it
// is not open at all. A broken pipe or a full disk still shows only when written.
void requireWritableStdout();

// For a command that prints after an effect that must not be repeated: throws FileError
// (FileError::standardOutput, "write", EPIPE's description "Broken pipe", errno 0) when standard
// output is a pipe or FIFO whose reading end is already closed. The errno 0 keeps it a failure
// (status 1): only a reader that leaves after the effect ends the run with status 0. Anything
// else passes; a reader that leaves later still shows only when written.
void requireStdoutReader();

}  // namespace corvane
