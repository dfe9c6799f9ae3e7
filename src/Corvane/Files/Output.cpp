#include "Corvane/Files/Output.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"
#include "Corvane/Files/Resolve.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvane {

std::optional<int> ownDescriptorOf(const ResolvedPath& resolved) {
    const std::string& entry = resolved.entry;
    if (!resolved.endsAtProcLink || entry.empty() || entry.size() > 9 ||
        !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    struct stat directory {};
    if (::fstat(resolved.directory.get(), &directory) != 0) return std::nullopt;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat status {};
        if (::stat(own, &status) == 0 && status.st_dev == directory.st_dev && status.st_ino == directory.st_ino)
            return std::stoi(entry);
    }
    return std::nullopt;
}

int openOutputFile(const ResolvedPath& resolved, const std::string& name, bool& made) {
    constexpr int flags = O_WRONLY | O_CREAT | O_NONBLOCK;
    const bool procLink = resolved.endsAtProcLink;
    made = false;
    int fd = procLink ? -1 : openResolved(resolved, flags | O_EXCL, 0600);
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
        // named as where it is off.
        if (error == EACCES && !procLink && statResolved(resolved, status)) {
            refuseFifoOfAnotherUser(status, name);
            refuseFileOfAnotherUserInSharedSticky(status, statusOf(resolved.directory.get(), name), name);
        }
        errno = error;
        return -1;
    }
    FileDescriptor descriptor(fd);
    if (!procLink)
        refuseFileOfAnotherUserInSharedSticky(statusOf(fd, name), statusOf(resolved.directory.get(), name), name);
    makeBlocking(fd, name);
    return descriptor.release();
}

void reserveRoom(int fd, std::size_t size, const std::string& name) {
    if (!S_ISREG(statusOf(fd, name).st_mode)) return;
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
