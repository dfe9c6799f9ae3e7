#pragma once
// Steps on descriptors that the modules of the file layer share (Files.h and the modules in
// Files/), each reporting a failure as FileError with the name it is given. For those modules
// alone: other code goes through their headers.

#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>

namespace corvane {

// The system's description of an errno value (thread-safe, unlike strerror).
std::string describeErrno(int error);

// The status of the file open as fd (fstat(2)). Throws FileError (name, "stat", reason).
struct stat statusOf(int fd, const std::string& name);

// Whether fd is a descriptor that this process was given when it started: one open without
// FD_CLOEXEC, which none given has after exec(2), as exec closes those. Every descriptor that
// corvane opens itself is close-on-exec, and so are the process frame's stand-ins for a closed
// standard descriptor (App.h): the flag tells them without a record of its own, and tells as well
// a number that one of corvane's descriptors took where no stand-in could be opened.
bool givenAtStart(int fd);

// Clears O_NONBLOCK of a descriptor opened with it only so that the open could not wait. Throws
// FileError (name, "fcntl", reason).
void makeBlocking(int fd, const std::string& name);

// Opens the regular file entry of the directory open as directory (AT_FDCWD: a path) with flags,
// never waiting: O_NONBLOCK keeps a FIFO or a device put there from blocking the open, and is
// cleared once the descriptor is known to be a regular file. The descriptor, to be closed by the
// caller. Throws:
// - FileError (name, "open", "not a regular file", 0) for anything else, a FIFO without a writer
//   or reader included;
// - FileError (name, "open", reason) when it cannot be opened;
// - FileError (name, "stat" or "fcntl", reason) when its descriptor cannot be examined or made
//   blocking.
int openRegularFile(int directory, const std::string& entry, int flags, const std::string& name);

// poll(2) on one descriptor, retried when interrupted.
int pollOne(pollfd& entry, int timeoutMilliseconds);

// An integer option of the socket open as fd at level SOL_SOCKET; nullopt for a descriptor that is
// no socket.
std::optional<int> socketOption(int fd, int option);

// Flushes what was written to the file open as fd to disk (fsync(2)). Throws FileError (name,
// "fsync", reason).
void flush(int fd, const std::string& name);

}  // namespace corvane
