#include "Corvane/Files/Links.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/vfs.h>
#include <unistd.h>

namespace corvane {

namespace {

// Whether fd is a FIFO that others can open by its name, unlike an anonymous pipe.
bool isNamedFifo(int fd, const struct stat& status) {
    struct statfs fileSystem {};
    return S_ISFIFO(status.st_mode) && ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type != PIPEFS_MAGIC;
}

// Who, besides the owner of an entry and the directory's, may write a sticky directory that the
// kernel's rule for its entries guards: others, for a link to follow (fs.protected_symlinks); others
// or the directory's group, for a file to write into (fs.protected_regular at 2, Debian's value).
enum class Guarded { WritableByOthers, WritableByGroupOrOthers };

// Whether the kernel's rule for entries of sticky directories lets this process use one of owner
// in the directory dir: outside a guarded directory always, inside only one of this user or of the
// directory's owner, since another user may have put it there to turn a write elsewhere or to read
// it. Root is not exempted.
bool stickyRuleAllows(uid_t owner, const std::string& dir, Guarded guarded, const std::string& name) {
    struct stat directory {};
    if (::stat(dir.c_str(), &directory) != 0) throwFileError(name, "stat", errno);
    const mode_t writers = guarded == Guarded::WritableByOthers ? S_IWOTH : S_IWOTH | S_IWGRP;
    return (directory.st_mode & S_ISVTX) == 0 || (directory.st_mode & writers) == 0 || owner == ::geteuid() ||
           owner == directory.st_uid;
}

bool mayFollow(const std::string& linkPath, const std::string& name) {
    struct stat link {};
    if (::lstat(linkPath.c_str(), &link) != 0) throwFileError(name, "stat", errno);
    return stickyRuleAllows(link.st_uid, directoryOf(linkPath), Guarded::WritableByOthers, name);
}

}  // namespace

void refuseFileOfAnotherUserInSharedSticky(const struct stat& file, const std::string& path, const std::string& name) {
    if (S_ISREG(file.st_mode) && !stickyRuleAllows(file.st_uid, directoryOf(path), Guarded::WritableByGroupOrOthers, name))
        throw FileError(name, "open",
                        "a file of another user in a sticky directory that others may write is refused, as its owner "
                        "could read what is written",
                        0);
}

namespace {

// A FIFO of another user passes what is written to its owner's reader, whatever its mode and
// whoever writes, root included.
void refuseFifoOfAnotherUser(const struct stat& status, const std::string& name) {
    if (S_ISFIFO(status.st_mode) && status.st_uid != ::geteuid())
        throw FileError(name, "open", "a FIFO of another user is refused, as its owner could read what is written", 0);
}

// Whether the link at linkPath is one of /proc's links to open files (/dev/fd/N, /proc/self/fd/N),
// which only the kernel can follow: its text may name a pipe or a deleted file.
bool isProcLink(const std::string& linkPath) {
    struct statfs fileSystem {};
    return ::statfs(directoryOf(linkPath).c_str(), &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
}

struct FollowedPath {
    std::string path;
    bool procLink = false;  // the path is a /proc link left for the kernel to follow
};

FollowedPath followLinksUpToProc(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0) {
            if (errno == EINVAL || errno == ENOENT) return {current};
            throwFileError(path, "readlink", errno);
        }
        if (static_cast<std::size_t>(length) == sizeof target) throwFileError(path, "readlink", ENAMETOOLONG);
        if (isProcLink(current)) return {current, true};
        if (!mayFollow(current, path))
            throw FileError(current, "follow link",
                            "a symbolic link of another user in a sticky directory that others may write is not followed", 0);
        const std::string_view link(target, static_cast<std::size_t>(length));
        current = link.starts_with('/') ? std::string(link) : directoryOf(current) + "/" + std::string(link);
    }
    throwFileError(path, "readlink", ELOOP);
}

}  // namespace

std::string followLinks(const std::string& path) { return followLinksUpToProc(path).path; }

bool isLinkToOpenFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && isProcLink(path);
}

int openFollowingLinks(const std::string& path, int flags, mode_t mode, std::string* made) {
    const FollowedPath followed = followLinksUpToProc(path);
    // Without waiting: a FIFO, one made there since the links were followed included, is checked
    // on its descriptor before anything waits for it.
    const int opening = flags | O_NONBLOCK | (followed.procLink ? 0 : O_NOFOLLOW);
    // Made new first where it may be, so that the caller knows it made the file.
    const bool mayMake = made != nullptr && (flags & O_CREAT) != 0 && !followed.procLink;
    int fd = mayMake ? openRetrying(followed.path, opening | O_EXCL, mode) : -1;
    if (fd >= 0) {
        FileDescriptor descriptor(fd);
        makeBlocking(fd, path);
        *made = followed.path;
        return descriptor.release();
    }
    fd = openRetrying(followed.path, opening, mode);
    if (fd < 0 && errno == ENXIO) {
        // What a non-blocking open for writing gives for a FIFO that no one reads.
        struct stat status {};
        const int found = followed.procLink ? ::stat(followed.path.c_str(), &status) : ::lstat(followed.path.c_str(), &status);
        if (found == 0 && S_ISFIFO(status.st_mode)) {
            refuseFifoOfAnotherUser(status, path);
            throw FileError(path, "open", "a FIFO that no one reads is refused, as its reader would be waited for", 0);
        }
        errno = ENXIO;
    }
    if (fd < 0 && errno == EACCES && (flags & O_CREAT) != 0 && !followed.procLink) {
        // The kernel's own protection of sticky directories may have refused first (fs.protected_fifos,
        // fs.protected_regular): the refusal is named as where it is off.
        struct stat status {};
        if (::lstat(followed.path.c_str(), &status) == 0) {
            refuseFifoOfAnotherUser(status, path);
            refuseFileOfAnotherUserInSharedSticky(status, followed.path, path);
        }
        errno = EACCES;
    }
    if (fd < 0) return -1;
    FileDescriptor descriptor(fd);
    const struct stat status = statusOf(fd, path);
    if (isNamedFifo(fd, status)) refuseFifoOfAnotherUser(status, path);
    if ((flags & O_CREAT) != 0 && !followed.procLink) refuseFileOfAnotherUserInSharedSticky(status, followed.path, path);
    makeBlocking(fd, path);
    return descriptor.release();
}

int openToReadFollowingLinks(const std::string& path, int flags) {
    const FollowedPath followed = followLinksUpToProc(path);
    return openRetrying(followed.path, flags | (followed.procLink ? 0 : O_NOFOLLOW));
}

namespace {

// Gives the file open as fd the mode, unless it is private (0600) already: its owner may be
// another user, who handed it over so, and whom no chmod of this process would pass.
void setModeUnlessPrivate(int fd, const struct stat& status, mode_t mode, const std::string& name) {
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, mode) != 0) throwFileError(name, "chmod", errno);
}

}  // namespace

void requireModeCanBeSet(int fd, const std::string& name) {
    const struct stat status = statusOf(fd, name);
    if (isNamedFifo(fd, status)) refuseFifoOfAnotherUser(status, name);
    // Set to itself: only who may change it (its owner, or root over it) succeeds, and nothing
    // changes.
    if (S_ISREG(status.st_mode)) setModeUnlessPrivate(fd, status, status.st_mode & 07777, name);
}

bool makePrivate(int fd, const std::string& name) {
    const struct stat status = statusOf(fd, name);
    if (!S_ISREG(status.st_mode)) return false;
    setModeUnlessPrivate(fd, status, 0600, name);
    return true;
}

}  // namespace corvane
