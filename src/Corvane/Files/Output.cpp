#include "Corvane/Files/Output.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"
#include "Corvane/Files/Resolve.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvane {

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
    const struct stat status = statusOf(fd, name);
    if (isNamedFifo(fd, status)) refuseFifoOfAnotherUser(status, name);
    if (!procLink) refuseFileOfAnotherUserInSharedSticky(status, statusOf(resolved.directory.get(), name), name);
    makeBlocking(fd, name);
    return descriptor.release();
}

}  // namespace corvane
