#pragma once
// Reading files and writing standard output with the system calls themselves, so that every
// failure is seen and reported with the path: a directory, a short read, a full disk or a closed
// pipe is an error, never an empty result or a silent success. Text files are UTF-8. A socket
// handed over, which no path opens, is read through its descriptor.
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
// - Descriptors.h: the steps on descriptors that these modules share.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
        // Anything: the path is resolved once (resolvePath, in Files/Resolve.h), so another user's
        // link in a guarded sticky directory is refused (FileError (the link, "follow link",
        // ...)). "/dev/stdin" is a path like any other. The open waits as any open does (a FIFO's
        // for its writer).
        // A link in this process's /proc/self/fd to a descriptor it was not given (givenAtStart,
        // in Files/Descriptors.h) names nothing, as the kernel finds a closed number: FileError
        // (path, "open", "No such file or directory") for /dev/stdin where standard input was
        // closed, and /dev/fd/N where N was closed and corvane's own descriptor took it; the same
        // for such a link on the way (/dev/fd/3/0).
        // A socket that a descriptor given leads to (/dev/stdin, /dev/fd/N, /proc/self/fd/N; as
        // Node.js, socat and inetd-style launchers hand standard input over), which the kernel
        // opens by no path (ENXIO), is read through a duplicate of that descriptor, from where it
        // stands, as a pipe is; its file status flags are shared with its other holders, and left
        // as they are. A socket file named by a path of the file system is refused by the kernel:
        // FileError (path, "open", "No such device or address").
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

    // Reads up to size bytes into buffer, retrying when interrupted, and waiting where a socket
    // handed over was left non-blocking by its other holders; 0 means end of file.
    // - A datagram or seqpacket socket is received a whole message at a time, as a read of part of
    //   one drops the rest of it: size takes what it can, the reads after the rest. An empty
    //   message is the end of file, as read(2) has it.
    // Throws FileError (path, "read", reason).
    std::size_t readSome(char* buffer, std::size_t size);

private:
    // The last message received from a socket that keeps message boundaries, and how much of it
    // was read.
    struct Message {
        std::vector<char> bytes;
        std::size_t kept = 0;
        std::size_t read = 0;
    };

    std::string path_;
    int fd_ = -1;
    std::optional<Message> message_;  // for such a socket alone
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

// How long a write of a command's result may take, from when it started: its length, as the
// failure words it, and the moment it ends.
struct WriteBound {
    std::chrono::milliseconds length;
    std::chrono::steady_clock::time_point deadline;
};

// A bound of that length from now.
WriteBound writeBoundFromNow(std::chrono::milliseconds length);

// writeAll for a result that a reader may never take: into a socket, waits for room no longer than
// the bound, without changing the descriptor's file status flags, which its other holders share
// (send(2) with MSG_DONTWAIT and MSG_NOSIGNAL, then poll(2) for POLLOUT with the time left).
// - Past the deadline: FileError (name, "write", "the reader took no more bytes within <bound>", 0),
//   the bound as "45 seconds" or "250 milliseconds".
// - Anything else than a socket is written by writeAll, as long as that takes.
// Throws FileError (name, "write", reason) on any other failure.
void writeAllWithin(int fd, std::string_view bytes, const std::string& name, const WriteBound& bound);

// Whether a failed write's errno says that its reader has gone (EPIPE, a broken pipe, and
// ECONNRESET, a TCP reader that left by a reset), which ends a message command that has sent its
// message with status 0.
bool isReaderGone(int errorNumber);

// For a write that must be known to have arrived (the credentials of a log-in): where fd is a TCP
// connection (IPv4 or IPv6), waits until its peer has acknowledged every byte written to it, until
// the bound's deadline, looking again every few milliseconds and at once when the connection fails.
// - A peer that has closed answers the bytes with a reset, which the write never sees: the write
//   only put them in the local send buffer. A reader that reads, and one that only shut its
//   writing, acknowledge them.
// - Anything else returns at once: a pipe, a FIFO or a Unix socket takes the bytes into its
//   reader's own buffer or fails the write.
// Throws:
// - FileError (name, "write", reason) for a connection that failed, as its pending error has it:
//   "Broken pipe" for a peer that had closed, "Connection reset by peer"; "Broken pipe" too for
//   one that hung up with bytes unacknowledged and no error pending;
// - FileError (name, "write", "the reader did not acknowledge every byte within <bound>", 0), the
//   bound as "30 seconds" or "250 milliseconds";
// - FileError (name, "ioctl", reason) when the count of unacknowledged bytes cannot be had.
void waitUntilAcknowledged(int fd, const WriteBound& bound, const std::string& name);

// For a write that must be known to have arrived: throws FileError (name, "write", "<kind> is
// refused, as nothing tells whether what is written to it arrives: give a file, a pipe, a
// terminal, a Unix socket or a plain TCP connection", 0) when fd is a socket whose delivery
// neither the write nor waitUntilAcknowledged can tell. kind is "a UDP socket", "a UDP-Lite
// socket", "a multipath TCP socket", "an SCTP socket", or "a socket of this kind" for any other
// family or protocol than a Unix socket and a plain TCP connection (IPv4 or IPv6). Anything that
// is no socket passes.
void requireKnownDelivery(int fd, const std::string& name);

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

// For a command whose output must reach a reader (the result of an effect that must not be
// repeated, or the credentials of a log-in). Throws, with errno 0:
// - FileError (name, "write", "no one reads it (a pipe whose reading end is closed, a socket whose
//   peer has closed or that has none, or a terminal that has hung up)") when fd is:
//   - the writing end of a pipe or FIFO whose reading end is already closed;
//   - a socket whose peer has closed, or one connected to no peer at all (a datagram socket never
//     connected, a stream socket never connected);
//   - a character device that reports a hang-up (poll's POLLHUP): a terminal whose other side has
//     gone, such as a pseudo-terminal whose master has closed;
// - FileError (name, "write", "the socket is shut for writing, so nothing written to it can reach
//   its reader") for a stream socket whose own writing side was shut (shutdown(2) with SHUT_WR),
//   as a send of no bytes finds it (EPIPE), which sends nothing.
// The errno 0 keeps it a failure (status 1): only a reader that leaves after the effect ends a
// message command with status 0. Anything else passes (a terminal in use, /dev/null); a reader that
// leaves later still shows only when written.
void requireReader(int fd, const std::string& name);
// The same for standard output, named FileError::standardOutput.
void requireStdoutReader();

}  // namespace corvane
