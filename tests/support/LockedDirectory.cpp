/*
 * The lock takes one of two forms, picked once from the effective user id and kept in immutable_,
 * so that the destructor undoes the form the constructor applied. Both attribute setters share one
 * read, change and write of the inode flags.
 */
#include "support/LockedDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvane::e2e {

namespace {

// Sets or clears one of the attributes that chattr(1) changes (FS_IMMUTABLE_FL, say).
int setAttribute(const std::filesystem::path& path, int attribute, bool on) {
    // O_NONBLOCK keeps the open from waiting for a writer should path be a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        // Saved at once, since the close below may change errno.
        error = errno;
    } else {
        // FS_IOC_SETFLAGS replaces the whole set, so the other flags are carried over as read.
        flags = on ? flags | attribute : flags & ~attribute;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    }
    ::close(fd);
    return error;
}

}  // namespace

int setImmutableAttribute(const std::filesystem::path& path, bool on) {
    return setAttribute(path, FS_IMMUTABLE_FL, on);
}

int setAppendOnlyAttribute(const std::filesystem::path& path, bool on) {
    return setAttribute(path, FS_APPEND_FL, on);
}

LockedDirectory::LockedDirectory(std::filesystem::path path) : path_(std::move(path)), immutable_(::geteuid() == 0) {
    if (immutable_) {
        if (const int error = setImmutableAttribute(path_, true); error != 0)
            throw std::system_error(error, std::generic_category(), "set the immutable attribute of " + path_.string());
        return;
    }
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0 || ::chmod(path_.c_str(), 0555) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod 0555 " + path_.string());
    // The mask drops the file type but keeps the sticky and set-id bits: 041777 is restored as
    // 01777.
    mode_ = status.st_mode & 07777;
}

LockedDirectory::~LockedDirectory() {
    if (immutable_) {
        setImmutableAttribute(path_, false);
    } else {
        ::chmod(path_.c_str(), mode_);
    }
}

}  // namespace corvane::e2e
