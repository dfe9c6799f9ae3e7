#include "Corvane/Files/OtherUsers.h"

#include "Corvane/Errors.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace corvane {

bool stickyRuleAllows(uid_t owner, const struct stat& directory) {
    return (directory.st_mode & S_ISVTX) == 0 || (directory.st_mode & (S_IWOTH | S_IWGRP)) == 0 ||
           owner == ::geteuid() || owner == directory.st_uid;
}

std::string writersOf(const struct stat& directory) {
    return (directory.st_mode & S_IWOTH) != 0 ? "others" : "its group";
}

namespace {

// Throws FileError (name, operation, what + " of another user in a sticky directory that ... may
// write " + refused, 0) where the sticky rule does not allow owner's entry in directory.
void refuseWhereStickyRuleForbids(uid_t owner, const struct stat& directory, const std::string& name,
                                  const std::string& operation, const std::string& what, const std::string& refused) {
    if (!stickyRuleAllows(owner, directory))
        throw FileError(name, operation,
                        what + " of another user in a sticky directory that " + writersOf(directory) + " may write " +
                            refused,
                        0);
}

}  // namespace

void refuseFileOfAnotherUserInSharedSticky(const struct stat& file, const struct stat& directory,
                                           const std::string& name) {
    if (S_ISREG(file.st_mode) || S_ISSOCK(file.st_mode))
        refuseWhereStickyRuleForbids(file.st_uid, directory, name, "open",
                                     S_ISSOCK(file.st_mode) ? "a socket" : "a file",
                                     "is refused, as its owner could read what is written");
}

void refuseLinkOfAnotherUserInSharedSticky(const struct stat& link, const struct stat& directory,
                                           const std::string& name) {
    if (S_ISLNK(link.st_mode))
        refuseWhereStickyRuleForbids(link.st_uid, directory, name, "follow link", "a symbolic link", "is not followed");
}

void refuseFifoOfAnotherUser(const struct stat& status, const std::string& name) {
    if (S_ISFIFO(status.st_mode) && status.st_uid != ::geteuid())
        throw FileError(name, "open", "a FIFO of another user is refused, as its owner could read what is written", 0);
}

bool isNamedFifo(int fd, const struct stat& status) {
    struct statfs fileSystem {};
    return S_ISFIFO(status.st_mode) && ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type != PIPEFS_MAGIC;
}

}  // namespace corvane
