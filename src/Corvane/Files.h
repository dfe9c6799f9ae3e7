#pragma once
// Reading files and writing standard output with the system calls themselves, so that every
// failure is seen and reported with the path: a directory, a short read, a full disk or a closed
// pipe is an error, never an empty result or a silent success. Text files are UTF-8.

#include <array>
#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvane {

// A file opened for reading under a path, closed when the handle goes away. "/dev/stdin" is a
// path like any other.
class ReadHandle {
public:
    // Throws FileError (path, "open", reason) when the file cannot be opened.
    explicit ReadHandle(std::string path);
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

// open(2), retried when interrupted: the descriptor, or -1 with errno set.
int openRetrying(const std::string& path, int flags, mode_t mode = 0);

// Throws FileError (path, operation, the system's description of errno value error).
[[noreturn]] void throwFileError(const std::string& path, std::string operation, int error);

// An open file descriptor, closed when the object goes away unless closed before.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting a failure (a delayed write error shows here) as FileError (path,
    // "close", reason).
    void close(const std::string& path);

private:
    int fd_;
};

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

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
    ThroughNewFile,  // a new file beside it, renamed over it
    InPlace,         // the file itself truncated and rewritten: its directory admits no new file
};

// Whether a file whose directory refused a new file with errno error is written in place
// instead: only a file that exists, and only when the refusal is one of permission (EACCES,
// EPERM). A missing directory or a read-only mount (EROFS) takes no write at all.
bool writtenInPlaceAfter(int error, bool exists);

// How target (a regular file when exists, else a name in an existing directory; no symbolic
// link) can be replaced, found by making a new file in its directory and removing it again
// (with the termination signals held meanwhile); nothing else changes. Throws FileError (name,
// "create temporary file", reason) when it can be replaced neither way.
Replacement checkReplacement(const std::string& target, bool exists, const std::string& name);

// The last step of replacing a file through a new one beside it, so that readers see the old
// content or the new one, never a part: writes bytes to the new file (open as descriptor, named
// temporary), flushes it to disk, closes it and renames it over target, then flushes the
// directory (a failure of that last flush is ignored: the content is already safe). On any
// failure before the rename the new file is removed. Throws FileError named name.
void replaceThroughTemporary(FileDescriptor& descriptor, const std::string& temporary, const std::string& target,
                             std::string_view bytes, const std::string& name);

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
