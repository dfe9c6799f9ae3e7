#include "Corvane/Files/InPlace.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

void pwriteAll(int fd, std::string_view bytes, off_t offset, const std::string& name) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwFileError(name, "write", n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<off_t>(n);
    }
}

// Writes padded over the file from its start and flushes it, so that at every moment the file
// holds what it held or padded followed by what was after it. One write is whole against a kill
// only within a page: a kill can cut a longer one between pages, leaving the start of the one text
// before the rest of the other, which could read as a third text. So a longer one has its first
// byte (a quote or a brace) blanked first, as inPlaceBlank, and written last: meanwhile the file
// holds no JSON a reader takes. A space would not do: JSON skips it and reads from the second
// byte, which may begin a text of its own (the second quote of an empty text, then its padding and
// the old text's tail).
void overwrite(int fd, std::string_view padded, const std::string& name) {
    if (padded.size() <= static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        pwriteAll(fd, padded, 0, name);
    } else {
        pwriteAll(fd, std::string_view(&inPlaceBlank, 1), 0, name);
        flush(fd, name);
        pwriteAll(fd, padded.substr(1), 1, name);
        flush(fd, name);
        pwriteAll(fd, padded.substr(0, 1), 0, name);
    }
    flush(fd, name);
}

// The old text that a write in place goes over, kept to be put back: its first size bytes, or
// why it could not be read.
struct Overwritten {
    std::optional<std::string> bytes;
    std::string unreadable;  // "read: reason", when there are no bytes
};

// Reads the first size bytes of the file open as fd (fewer where it is shorter). A descriptor
// open for writing only is read through one of its own, opened for reading on the same file;
// a file this process may not read gives no bytes. Throws FileError (name, "read", reason) when
// reading fails.
Overwritten readOverwritten(int fd, std::size_t size, const std::string& name) {
    if (size == 0) return {std::string(), ""};  // an empty file: only its length to put back
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) throwFileError(name, "fcntl", errno);
    const bool readable = (flags & O_ACCMODE) == O_RDWR;
    // The open file itself, wherever its name now leads.
    const FileDescriptor own(readable ? -1
                                      : openRetrying("/proc/self/fd/" + std::to_string(fd),
                                                     O_RDONLY | O_CLOEXEC));
    if (!readable && own.get() < 0) return {std::nullopt, "read: " + describeErrno(errno)};
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(readable ? fd : own.get(), bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError(name, "read", errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {std::move(bytes), ""};
}

// Puts the old text back over written bytes from the start, as a text is written in place
// (padded with spaces to their length, and flushed), then cuts the file to its old size: "" when
// done, or what failed ("operation: reason").
std::string putBack(int fd, const Overwritten& old, std::size_t written, off_t oldSize, const std::string& name) {
    if (!old.bytes) return old.unreadable;
    std::string padded = *old.bytes;
    padded.resize(std::max(written, padded.size()), ' ');
    try {
        overwrite(fd, padded, name);
        if (::ftruncate(fd, oldSize) != 0) throwFileError(name, "truncate", errno);
    } catch (const FileError& failure) {
        return failure.failure();
    }
    return "";
}

}  // namespace

void writeInPlace(int fd, std::string_view bytes, const std::string& name) {
    const std::size_t oldSize = static_cast<std::size_t>(statusOf(fd, name).st_size);
    // The padding covers the old text wherever it ends, so no part of it is left after the new.
    std::string padded(bytes);
    if (padded.size() < std::min(oldSize, textFileByteLimit)) padded.resize(std::min(oldSize, textFileByteLimit), ' ');
    // Read before anything changes: a failure once the new text goes over it puts it back, so
    // that a failed save leaves what it replaced, not a save that seems done.
    const Overwritten old = readOverwritten(fd, std::min(oldSize, padded.size()), name);
    if (bytes.size() > oldSize) {
        // The room first, as spaces after the old text, so that a full disk fails here and not
        // halfway through the new text.
        try {
            pwriteAll(fd, std::string(bytes.size() - oldSize, ' '), static_cast<off_t>(oldSize), name);
            flush(fd, name);
        } catch (...) {
            (void)::ftruncate(fd, static_cast<off_t>(oldSize));
            throw;
        }
    }
    try {
        overwrite(fd, padded, name);
        // Also where the length stays: the cut frees the room reserved past it.
        if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) throwFileError(name, "truncate", errno);
    } catch (const FileError& failure) {
        const std::string notPutBack = putBack(fd, old, padded.size(), static_cast<off_t>(oldSize), name);
        if (notPutBack.empty()) throw;
        throw FileError(failure, " (and the old text could not be put back: " + notPutBack + ")");
    }
}

}  // namespace corvane
