#include "Corvane/Files/Links.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/vfs.h>
#include <unistd.h>

namespace corvane {

namespace {

bool mayFollow(const std::string& linkPath, const std::string& name) {
    struct stat link {};
    if (::lstat(linkPath.c_str(), &link) != 0) throwFileError(name, "stat", errno);
    return stickyRuleAllows(link.st_uid, directoryOf(linkPath), Guarded::WritableByOthers, name);
}

[[noreturn]] void refuseToFollow(const std::string& linkPath) {
    throw FileError(linkPath, "follow link",
                    "a symbolic link of another user in a sticky directory that others may write is not followed", 0);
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
        // Before anything looks through them, where the kernel's protection could refuse first.
        refuseLinksAmongDirectories(current);
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0) {
            if (errno == EINVAL || errno == ENOENT) return {current};
            throwFileError(path, "readlink", errno);
        }
        if (static_cast<std::size_t>(length) == sizeof target) throwFileError(path, "readlink", ENAMETOOLONG);
        if (isProcLink(current)) return {current, true};
        if (!mayFollow(current, path)) refuseToFollow(current);
        const std::string_view link(target, static_cast<std::size_t>(length));
        current = link.starts_with('/') ? std::string(link) : directoryOf(current) + "/" + std::string(link);
    }
    throwFileError(path, "readlink", ELOOP);
}

}  // namespace

// Each is looked at from the left, so that every one before it was allowed already.
void refuseLinksAmongDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (path[slash - 1] == '/') continue;
        const std::string directory = path.substr(0, slash);
        struct stat entry {};
        if (::lstat(directory.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) && !isProcLink(directory) &&
            !stickyRuleAllows(entry.st_uid, directoryOf(directory), Guarded::WritableByOthers, path))
            refuseToFollow(directory);
    }
}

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
    FollowedPath followed;
    try {
        followed = followLinksUpToProc(path);
    } catch (const FileError& failure) {
        // Only the rule's refusal is said as the following's; anything else (a name under a
        // regular file, a loop of links) fails the open, as the kernel's own following would.
        if (failure.errorNumber() == 0) throw;
        errno = failure.errorNumber();
        return -1;
    }
    return openRetrying(followed.path, flags | (followed.procLink ? 0 : O_NOFOLLOW));
}

}  // namespace corvane
