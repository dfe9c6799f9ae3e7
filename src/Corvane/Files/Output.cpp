#include "Corvane/Files/Output.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"
#include "Corvane/Files/Resolve.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

[[noreturn]] void refuseLinkInProc(const std::string& name) {
    throw FileError(name, "open",
                    "a link in /proc (as /dev/fd/N or /proc/self/fd/N) that names no descriptor corvane was given is "
                    "refused, as only such a descriptor is written where it stands: give the file's own path",
                    0);
}

}  // namespace

std::optional<int> ownDescriptorOf(const ResolvedPath& resolved, const std::string& name) {
    // One of corvane's own, or a closed number (/dev/fd/9, no name in its list): no file, as for
    // a read of the same path.
    refuseDescriptorNotGiven(resolved, name);
    struct stat status {};
    if (!resolved.endsAtProcLink) {
        // Nothing can be made in a directory of /proc.
        if (onProc(resolved.directory.get()) && !statResolved(resolved, status) && errno == ENOENT)
            refuseLinkInProc(name);
        return std::nullopt;
    }
    if (const std::optional<int> fd = ownDescriptorNumber(resolved)) return fd;
    refuseLinkInProc(name);
}

std::optional<int> standardDescriptorNamed(const std::string& path) {
    int fd = -1;
    if (path == "/dev/stdout") fd = STDOUT_FILENO;
    else if (path == "/dev/stderr") fd = STDERR_FILENO;
    else if (path == "/dev/stdin") fd = STDIN_FILENO;
    else return std::nullopt;
    if (!givenAtStart(fd)) throwFileError(path, "open", ENOENT);
    return fd;
}

int openOutputFile(const ResolvedPath& resolved, const std::string& name, bool& made) {
    constexpr int flags = O_WRONLY | O_CREAT | O_NONBLOCK;
    made = false;
    int fd = openResolved(resolved, flags | O_EXCL, 0600);
    if (fd >= 0) {
        FileDescriptor descriptor(fd);
        makeBlocking(fd, name);
        made = true;
        return descriptor.release();
    }
    fd = openResolved(resolved, flags, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        // ENXIO: what a non-blocking open for writing gives for a FIFO that no one reads.
        if (error == ENXIO && statResolved(resolved, status) && S_ISFIFO(status.st_mode)) {
            refuseFifoOfAnotherUser(status, name);
            throw FileError(name, "open", "a FIFO that no one reads is refused, as its reader would be waited for", 0);
        }
        // The kernel's own protection of sticky directories may have refused first: the refusal is
        // named as where it is off. It refuses another user's link put at the name since the walk
        // too (EACCES, before O_NOFOLLOW's ELOOP), which is named as the walk names it. Another
        // user's socket file, which no open takes (EACCES there, or ENXIO), is named the same way.
        if ((error == EACCES || error == ELOOP || error == ENXIO) && statResolved(resolved, status)) {
            const struct stat directory = statusOf(resolved.directory.get(), name);
            refuseLinkOfAnotherUserInSharedSticky(status, directory, resolved.shownPath);
            refuseFifoOfAnotherUser(status, name);
            refuseFileOfAnotherUserInSharedSticky(status, directory, name);
        }
        errno = error;
        return -1;
    }
    FileDescriptor descriptor(fd);
    refuseFileOfAnotherUserInSharedSticky(statusOf(fd, name), statusOf(resolved.directory.get(), name), name);
    makeBlocking(fd, name);
    return descriptor.release();
}

void requireRoomUnderFileSizeLimit(off_t offset, std::size_t size, const std::string& name) {
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const rlim_t start = static_cast<rlim_t>(std::max<off_t>(offset, 0));
    const rlim_t room = limit.rlim_cur > start ? limit.rlim_cur - start : 0;
    if (room >= size) return;
    throw FileError(name, "write",
                    "the file-size limit (ulimit -f) of " + std::to_string(limit.rlim_cur) + " bytes leaves room for " +
                        std::to_string(room) + " bytes from byte " + std::to_string(start) + ", fewer than the " +
                        std::to_string(size) + " that writing the credentials there may take",
                    0);
}

void requireRoomUnderFileSizeLimitAt(int fd, std::size_t size, const std::string& name) {
    const struct stat status = statusOf(fd, name);
    if (!S_ISREG(status.st_mode)) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) throwFileError(name, "fcntl", errno);
    // Where it appends, a write lands at the end, wherever the offset stands.
    off_t offset = status.st_size;
    if ((flags & O_APPEND) == 0 && (offset = ::lseek(fd, 0, SEEK_CUR)) < 0) throwFileError(name, "seek", errno);
    requireRoomUnderFileSizeLimit(offset, size, name);
}

void reserveRoom(int fd, std::size_t size, const std::string& name) {
    const struct stat status = statusOf(fd, name);
    if (!S_ISREG(status.st_mode)) return;
    // The write in place goes over the old text too, padded as far as writeInPlace pads it.
    const std::size_t old = std::min(static_cast<std::size_t>(status.st_size), textFileByteLimit);
    requireRoomUnderFileSizeLimit(0, std::max(size, old), name);
    int result;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EOPNOTSUPP) throwFileError(name, "fallocate", errno);
}

void reserveRoomAt(const ResolvedPath& resolved, std::size_t size, const std::string& name) {
    const FileDescriptor file(openRegularFile(resolved.directory.get(), resolved.entry, O_WRONLY | lastNameFlags(resolved), name));
    reserveRoom(file.get(), size, name);
}

}  // namespace corvane
