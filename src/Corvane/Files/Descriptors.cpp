/*
 * Gives the file layer single steps on a bare descriptor. Functions that take a name turn a
 * failure into a FileError under it, while pollOne and socketOption hand the failure back for the
 * caller to judge. openRegularFile builds on statusOf and makeBlocking, and its caller must close
 * what it returns.
 */
#include "Corvane/Files/Descriptors.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

std::string describeErrno(int error) {
    return std::generic_category().message(error);
}

struct stat statusOf(int fd, const std::string& name) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throwFileError(name, "stat", errno);
    return status;
}

// A descriptor inherited through exec has FD_CLOEXEC clear, so one opened later without O_CLOEXEC
// would count as given too. A closed number yields -1, hence false.
bool givenAtStart(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) == 0;
}

// O_NONBLOCK belongs to the open file description, so the change reaches every duplicate of fd.
void makeBlocking(int fd, const std::string& name) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) throwFileError(name, "fcntl", errno);
}

int openRegularFile(int directory, const std::string& entry, int flags, const std::string& name) {
    const int fd = openAtRetrying(directory, entry, flags | O_NONBLOCK | O_CLOEXEC);
    // What a non-blocking open for writing gives for a FIFO without a reader, or a socket.
    if (fd < 0 && errno == ENXIO) throw FileError(name, "open", "not a regular file", 0);
    if (fd < 0) throwFileError(name, "open", errno);
    // Owns fd from here, so a throw from the checks below closes it.
    FileDescriptor descriptor(fd);
    if (!S_ISREG(statusOf(fd, name).st_mode)) throw FileError(name, "open", "not a regular file", 0);
    makeBlocking(fd, name);
    return descriptor.release();
}

// Each retry starts the whole timeout again: interrupted 3 ms into 5, it may wait 8 in all.
int pollOne(pollfd& entry, int timeoutMilliseconds) {
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

std::optional<int> socketOption(int fd, int option) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0) return std::nullopt;
    return value;
}

// A pipe or socket throws too, as fsync gives EINVAL there.
void flush(int fd, const std::string& name) {
    if (::fsync(fd) != 0) throwFileError(name, "fsync", errno);
}

}  // namespace corvane
