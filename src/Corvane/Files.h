#pragma once
// Reading files and writing standard output with the system calls themselves, so that every
// failure is seen and reported with the path: a directory, a short read, a full disk or a closed
// pipe is an error, never an empty result or a silent success. Text files are UTF-8. Standard
// input, and a socket, FIFO or pipe handed over, are read through their descriptor.
//
// Beside it, in Files/, the rest of the file layer:
// - Resolve.h: resolving a path once into the descriptor of its directory;
// - Output.h: the credentials output's steps on its file (a descriptor of its own, a file
//   written in place, the room reserved for it);
// - OtherUsers.h: the rules for what other users may have put there;
// - UserNamespace.h: what the user namespace maps;
// - Private.h: the modes of a file that holds a secret;
// - Signals.h: holding the termination signals back;
// - Replace.h: replacing a file as a whole;
// - InPlace.h: writing one in place;
// - Delivery.h: delivering a command's output to its reader (the checks before an effect, a bounded
//   write, a TCP reader's acknowledgement);
// - Descriptors.h: the steps on descriptors that these modules share.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace corvane {

struct ResolvedPath;

// A file opened for reading, closed when the handle goes away. Opened with O_NOCTTY, so a terminal
// there never becomes the controlling terminal.
class ReadHandle {
public:
    // What may be read under a path.
    enum class Accepts {
        // Anything, opened as the kernel opens it, but for standard input and the descriptors
        // handed over that a new open could not read whole, which are read where they stand.
        //
        // The path is resolved once (resolvePath, in Files/Resolve.h): another user's link in a
        // guarded sticky directory is refused (FileError (the link, "follow link", ...)).
        //
        // "/dev/stdin" is standard input itself, taken with no walk. A link in /proc to a
        // descriptor corvane was given (/dev/fd/N, /proc/self/fd/N) is read where it stands when it
        // is a socket, a FIFO or a pipe open for reading; anything else is opened anew, and a FIFO
        // named by its own path waits for its writer.
        //
        // A descriptor not given (givenAtStart, in Files/Descriptors.h), a closed standard input
        // included, names nothing, as the kernel finds a closed number: FileError (path, "open",
        // "No such file or directory").
        Anything,
        // Only a regular file, opened without waiting (a FIFO never blocks the open), with its
        // links left for the kernel to follow: for a path whose links only root may change (the
        // system's certificate names).
        RegularFileThroughLinks,
    };

    // Opens path, as accepts allows. Throws:
    // - FileError (path, "open", reason) when the file cannot be opened;
    // - FileError (path, "open", "not a regular file", 0) for anything but a regular file where
    //   only one is accepted;
    // - what resolvePath throws, for Anything ("follow link", "readlink").
    explicit ReadHandle(std::string path, Accepts accepts = Accepts::Anything);
    // The regular file that resolved names, opened without waiting and without following a link
    // put there since (but for a link in /proc as its last name, which the kernel follows, unless
    // it names a descriptor not given, as above); failures name it name, as the constructor above
    // words them.
    ReadHandle(const ResolvedPath& resolved, std::string name);
    ~ReadHandle();
    ReadHandle(ReadHandle&& other) noexcept;
    ReadHandle& operator=(ReadHandle&& other) noexcept;
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Whether the handle reads the file behind standard input (isStandardInputFile), by whatever
    // road: "/dev/stdin", /dev/fd/0, a copy of descriptor 0 (/dev/fd/5 with 5<&0), a new open through
    // /proc, the file's own path or another link to it.
    bool readsStandardInput() const { return readsStandardInput_; }

    // Reads up to size bytes into buffer, retrying when interrupted, and waiting where a
    // descriptor handed over was left non-blocking by its other holders; 0 means end of file.
    // - A datagram or seqpacket socket is received a whole message at a time, as a read of part of
    //   one drops the rest of it: size takes what it can, the reads after the rest. An empty
    //   message is the end of file, as read(2) has it.
    // Throws FileError (path, "read", reason).
    std::size_t readSome(char* buffer, std::size_t size);

private:
    // Reads through a duplicate of the descriptor given, from where it stands.
    void readWhereItStands(int given);

    // The last message received from a socket that keeps message boundaries, and how much of it
    // was read.
    struct Message {
        std::vector<char> bytes;
        std::size_t kept = 0;
        std::size_t read = 0;
    };

    std::string path_;
    int fd_ = -1;
    bool readsStandardInput_ = false;
    std::optional<Message> message_;  // for such a socket alone
};

// The terminal behind fd, by its device number; nullopt for no terminal. /dev/tty is a device of
// its own (5,0): TIOCGDEV tells the terminal it stands for, where the kernel has it.
std::optional<dev_t> terminalDevice(int fd);

// Whether the file open as fd is the one behind standard input, known by what it is, so that every
// road to it counts and no system call that a sandbox may deny (kcmp) is needed:
// - a terminal by the device behind it (terminalDevice), so that /dev/tty is the terminal it stands
//   for;
// - a block device by its device number;
// - any other character device never: every reader reads /dev/null or /dev/zero alike;
// - anything else (a regular file, a FIFO or pipe, a socket) by its device and inode.
// False where standard input was not given (the process frame's stand-in) or cannot be examined.
bool isStandardInputFile(int fd);

// isStandardInputFile for a file found by its status alone (a regular file not opened); never for a
// terminal, which only its descriptor tells.
bool isStandardInputFile(const struct stat& status);

// The role that standard input's file serves in a run (the credentials file, the message body, the
// password file...): one alone. A second role that read it would read what the first left, nothing
// from a pipe, or, opened anew, the first one's bytes again: credentials on standard input sent as
// the message body.
class StandardInputRole {
public:
    // Takes standard input for role where handle reads its file (ReadHandle::readsStandardInput),
    // as refuseIfTaken allows; nothing otherwise.
    void take(const ReadHandle& handle, std::string role);
    // Throws FileError (path, "open", "standard input is already " + the role that took it + "; it
    // cannot also be " + role, 0) where a role has taken standard input.
    void refuseIfTaken(const std::string& path, const std::string& role) const;

private:
    std::optional<std::string> role_;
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

// readTextFileWithin for the file open as handle, from where it stands.
std::string readTextWithin(ReadHandle& handle, std::size_t limit);

// The bytes of the file open as handle, from where it stands to its end, as they are (not checked
// as UTF-8), after start (bytes already read from it, which count towards the limit): at most
// limit, read no more than one byte past it, and then FileError (path, "read", "longer than
// <limit> bytes", 0); FileError (path, "read", reason) when reading fails.
std::string readAllWithin(ReadHandle& handle, std::size_t limit, std::string start = {});

// readTextFile for a file of at most limit bytes; reads no more than one byte past the limit
// and then throws FileError (path, "read", "longer than <limit> bytes", 0).
std::string readTextFileWithin(const std::string& path, std::size_t limit);

// The first line of the file open as handle, without its line feed.
// - A carriage return before the line feed stays.
// - A file without a line feed gives its whole content, an empty first line the empty text.
// - Reads no further than the line feed: a seekable file is read in blocks and set back to just
//   after it, anything else byte by byte (a datagram or seqpacket socket from the message that
//   the handle holds, whose rest it keeps: ReadHandle::readSome).
// Throws:
// - FileError (path, "read first line", "end of file", 0) when the file is empty;
// - FileError (path, "read first line", "longer than <limit> bytes", 0) when the line is longer
//   than limit bytes;
// - FileError (path, "read", "invalid byte sequence (not UTF-8 text)", 0) when the line is not
//   UTF-8 text;
// - FileError (path, "read" or "seek", reason) when the file cannot be read or set back.
std::string readFirstLineWithin(ReadHandle& handle, std::size_t limit);

// Throws FileError (path, "read", "invalid byte sequence (not UTF-8 text)", 0) unless text is
// well-formed UTF-8 (isUtf8Text, in Utf8.h).
void requireUtf8Text(const std::string& path, std::string_view text);

// open(2) with O_NOCTTY added, retried when interrupted: the descriptor, or -1 with errno set. A
// terminal at path never becomes the controlling terminal of a process that leads its session
// without one (a daemon).
int openRetrying(const std::string& path, int flags, mode_t mode = 0);

// openRetrying for the name entry in the directory open as directory (openat(2); AT_FDCWD for a
// path from the working directory).
int openAtRetrying(int directory, const std::string& entry, int flags, mode_t mode = 0);

// Throws FileError (path, operation, the system's description of errno value error).
[[noreturn]] void throwFileError(const std::string& path, std::string operation, int error);

// An open file descriptor, closed when the object goes away unless closed before.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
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

// For a descriptor in non-blocking mode whose write gave EAGAIN: waits until it can take bytes or
// has failed (poll(2) for POLLOUT, however long that takes), retrying when interrupted, so that
// the next write goes on or reports the failure. False, with errno set, when poll itself fails.
bool waitUntilWritable(int fd);

// Writes all bytes to the descriptor, continuing after partial writes, retrying when
// interrupted and waiting (waitUntilWritable) when a non-blocking descriptor is full. Throws
// FileError (name, "write", reason) on any other failure.
void writeAll(int fd, std::string_view bytes, const std::string& name);

// How much of a result went out to its reader: written of size bytes, kept up to date while it is
// written, so that a failure can say what part of a secret or a result line its output holds.
struct WriteProgress {
    std::size_t written = 0;
    std::size_t size = 0;
};

// writeAll, with progress set to bytes.size() first and counting what went out, also when it
// throws: a file-size limit (EFBIG), a full disk or a reader that leaves may stop it midway.
void writeAll(int fd, std::string_view bytes, const std::string& name, WriteProgress& progress);

// Writes all bytes to standard output, unbuffered. A failure throws FileError named
// FileError::standardOutput; a closed reading end gives errno EPIPE (SIGPIPE is ignored).
void writeStdout(std::string_view bytes);

// For a command that prints after an effect that must not be repeated: throws FileError
// (FileError::standardOutput, "write", EBADF's description) when standard output is open for
// reading only (as the process frame holds a closed one), FileError (…, "stat", reason) when it
// is not open at all. A broken pipe or a full disk still shows only when written.
void requireWritableStdout();
// The same for the descriptor fd, named name.
void requireWritable(int fd, const std::string& name);

}  // namespace corvane
