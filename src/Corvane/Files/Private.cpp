#include "Corvane/Files/Private.h"

#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"

#include <cerrno>
#include <sys/stat.h>

namespace corvane {

namespace {

// Gives the file open as fd the mode, unless it is private (0600) already: its owner may be
// another user, who handed it over so, and whom no chmod of this process would pass.
void setModeUnlessPrivate(int fd, const struct stat& status, mode_t mode, const std::string& name) {
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, mode) != 0) throwFileError(name, "chmod", errno);
}

}  // namespace

OutputKind requireModeCanBeSet(int fd, const std::string& name) {
    const struct stat status = statusOf(fd, name);
    if (isNamedFifo(fd, status)) refuseFifoOfAnotherUser(status, name);
    if (!S_ISREG(status.st_mode)) return OutputKind::Stream;
    // Set to itself: only who may change it (its owner, or root over it) succeeds, and nothing
    // changes.
    setModeUnlessPrivate(fd, status, status.st_mode & 07777, name);
    return OutputKind::RegularFile;
}

OutputKind makePrivate(int fd, const std::string& name) {
    const struct stat status = statusOf(fd, name);
    if (!S_ISREG(status.st_mode)) return OutputKind::Stream;
    setModeUnlessPrivate(fd, status, 0600, name);
    return OutputKind::RegularFile;
}

}  // namespace corvane
