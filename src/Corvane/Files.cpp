#include "Corvane/Files.h"

#include "Corvane/Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <pthread.h>
#include <random>
#include <system_error>
#include <fcntl.h>
#include <poll.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

// The system's description of an errno value (thread-safe, unlike strerror).
std::string describeErrno(int error) {
    return std::generic_category().message(error);
}

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    auto continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2)) return 0;
        unsigned char second = byte(i + 1);
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        unsigned char second = byte(i + 1);
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

std::string tooLong(std::size_t limit) { return "longer than " + std::to_string(limit) + " bytes"; }

// poll(2) on one descriptor, retried when interrupted.
int pollOne(pollfd& entry, int timeoutMilliseconds) {
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

}  // namespace

int openRetrying(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        // A daemon leads its session without a terminal: the first one it opened without
        // O_NOCTTY would become its own, to wait for whoever types there and end with it.
        fd = ::open(path.c_str(), flags | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// Whether fd is a FIFO that others can open by its name, unlike an anonymous pipe.
bool isNamedFifo(int fd, const struct stat& status) {
    struct statfs fileSystem {};
    return S_ISFIFO(status.st_mode) && ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type != PIPEFS_MAGIC;
}

struct stat statusOf(int fd, const std::string& name) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throwFileError(name, "stat", errno);
    return status;
}

// Clears O_NONBLOCK of a descriptor opened with it only so that the open could not wait.
void makeBlocking(int fd, const std::string& name) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) throwFileError(name, "fcntl", errno);
}

// Opens the regular file at path with flags, never waiting: it is opened with O_NONBLOCK, so that a
// FIFO or a device put there cannot block, and made blocking again once the descriptor is known to
// be a regular file. The descriptor, to be closed by the caller. Throws FileError (name, "open",
// "not a regular file", 0) for anything else (a FIFO without a writer or reader included), and
// FileError (name, "open", reason) when it cannot be opened.
int openRegularFile(const std::string& path, int flags, const std::string& name) {
    const int fd = openRetrying(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // What a non-blocking open for writing gives for a FIFO without a reader, or a socket.
    if (fd < 0 && errno == ENXIO) throw FileError(name, "open", "not a regular file", 0);
    if (fd < 0) throwFileError(name, "open", errno);
    FileDescriptor descriptor(fd);
    if (!S_ISREG(statusOf(fd, name).st_mode)) throw FileError(name, "open", "not a regular file", 0);
    makeBlocking(fd, name);
    return descriptor.release();
}

}  // namespace

ReadHandle::ReadHandle(std::string path, Accepts accepts) : path_(std::move(path)) {
    if (accepts == Accepts::RegularFileOnly) {
        fd_ = openRegularFile(path_, O_RDONLY | O_NOFOLLOW, path_);
        return;
    }
    fd_ = openRetrying(path_, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        int error = errno;
        throw FileError(path_, "open", describeErrno(error), error);
    }
}

ReadHandle::~ReadHandle() {
    if (fd_ >= 0) ::close(fd_);
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::size_t ReadHandle::readSome(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        int error = errno;
        throw FileError(path_, "read", describeErrno(error), error);
    }
}

bool isUtf8Text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void requireUtf8Text(const std::string& path, std::string_view text) {
    if (!isUtf8Text(text)) throw FileError(path, "read", "invalid byte sequence (not UTF-8 text)", 0);
}

std::string readTextFile(const std::string& path) {
    return readTextFileWithin(path, textFileByteLimit);
}

namespace {

std::string readWholeWithin(ReadHandle& handle, std::size_t limit) {
    std::string content = readAllWithin(handle, limit);
    requireUtf8Text(handle.path(), content);
    return content;
}

}  // namespace

std::string readAllWithin(ReadHandle& handle, std::size_t limit) {
    std::string content;
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a file of exactly the limit from a longer one.
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
        std::size_t n = handle.readSome(buffer, wanted);
        if (n == 0) break;
        content.append(buffer, n);
        if (content.size() > limit) throw FileError(handle.path(), "read", tooLong(limit), 0);
    }
    return content;
}

std::string readTextFileWithin(const std::string& path, std::size_t limit) {
    ReadHandle handle(path);
    return readWholeWithin(handle, limit);
}

std::string readRegularTextFile(const std::string& path) {
    ReadHandle handle(path, ReadHandle::Accepts::RegularFileOnly);
    return readWholeWithin(handle, textFileByteLimit);
}

std::string readFirstLineWithin(ReadHandle& handle, std::size_t limit) {
    const bool seekable = ::lseek(handle.fd(), 0, SEEK_CUR) != -1;
    std::string line;
    char buffer[4096];
    const std::size_t blockSize = seekable ? sizeof buffer : 1;
    for (;;) {
        std::size_t n = handle.readSome(buffer, blockSize);
        if (n == 0) {
            if (line.empty()) throw FileError(handle.path(), "read first line", "end of file", 0);
            break;
        }
        std::string_view block(buffer, n);
        std::size_t lineFeed = block.find('\n');
        line += block.substr(0, lineFeed);
        if (line.size() > limit) throw FileError(handle.path(), "read first line", tooLong(limit), 0);
        if (lineFeed == std::string_view::npos) continue;
        std::size_t unread = n - lineFeed - 1;
        if (unread > 0 && ::lseek(handle.fd(), -static_cast<off_t>(unread), SEEK_CUR) == -1) {
            int error = errno;
            throw FileError(handle.path(), "seek", describeErrno(error), error);
        }
        break;
    }
    requireUtf8Text(handle.path(), line);
    return line;
}

void throwFileError(const std::string& path, std::string operation, int error) {
    throw FileError(path, std::move(operation), describeErrno(error), error);
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void FileDescriptor::close(const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throwFileError(path, "close", errno);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// Whether the kernel's rule for entries of sticky directories that others may write lets this
// process use one of owner in the directory dir (fs.protected_symlinks for a link to follow,
// fs.protected_regular for a file to write into): outside such a directory always, inside only
// one of this user or of the directory's owner, since another user may have put it there to turn
// a write elsewhere or to read it. Root is not exempted.
bool stickyRuleAllows(uid_t owner, const std::string& dir, const std::string& name) {
    struct stat directory {};
    if (::stat(dir.c_str(), &directory) != 0) throwFileError(name, "stat", errno);
    constexpr mode_t sharedSticky = S_ISVTX | S_IWOTH;
    return (directory.st_mode & sharedSticky) != sharedSticky || owner == ::geteuid() || owner == directory.st_uid;
}

bool mayFollow(const std::string& linkPath, const std::string& name) {
    struct stat link {};
    if (::lstat(linkPath.c_str(), &link) != 0) throwFileError(name, "stat", errno);
    return stickyRuleAllows(link.st_uid, directoryOf(linkPath), name);
}

// A file written in place keeps its owner, who reads what is written: in a sticky directory that
// others may write, one that another user made there first is refused.
void refuseFileOfAnotherUserInSharedSticky(const struct stat& file, const std::string& path, const std::string& name) {
    if (S_ISREG(file.st_mode) && !stickyRuleAllows(file.st_uid, directoryOf(path), name))
        throw FileError(name, "open",
                        "a file of another user in a sticky directory that others may write is refused, as its owner "
                        "could read what is written",
                        0);
}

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

int openFollowingLinks(const std::string& path, int flags, mode_t mode) {
    const FollowedPath followed = followLinksUpToProc(path);
    // Without waiting: a FIFO, one made there since the links were followed included, is checked
    // on its descriptor before anything waits for it.
    const int fd = openRetrying(followed.path, flags | O_NONBLOCK | (followed.procLink ? 0 : O_NOFOLLOW), mode);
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
    if (fd < 0) return -1;
    FileDescriptor descriptor(fd);
    const struct stat status = statusOf(fd, path);
    if (isNamedFifo(fd, status)) refuseFifoOfAnotherUser(status, path);
    if ((flags & O_CREAT) != 0 && !followed.procLink) refuseFileOfAnotherUserInSharedSticky(status, followed.path, path);
    makeBlocking(fd, path);
    return descriptor.release();
}

TerminationSignalsHeld::TerminationSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : terminationSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

namespace {

// Whether a file whose directory refused a new file, or the rename of one over it, with errno
// error is written in place instead: only a file that exists, and only when the refusal is one of
// permission (EACCES, EPERM: a locked directory, a sticky one of another user) or of a mount
// (EBUSY: a file bind-mounted there; EROFS: a directory on a read-only mount, which may still
// hold a writable file bind-mounted into it, as a container with a read-only root is handed
// one). A missing directory takes no write at all; a file on a read-only mount then fails to
// open for writing.
bool writtenInPlaceAfter(int error, bool exists) {
    return exists && (error == EACCES || error == EPERM || error == EBUSY || error == EROFS);
}

// Opens the regular file at path for writing, neither creating nor truncating it, and never
// waits (openRegularFile). A symbolic link at path is not followed (FileError (name, "open",
// ELOOP's description)): one put in the file's place since it was examined is never written
// through. The descriptor, to be closed by the caller.
int openRegularFileForWriting(const std::string& path, const std::string& name) {
    return openRegularFile(path, O_WRONLY | O_NOFOLLOW, name);
}

// A new file beside target, made with mode (less the umask); -1 with errno when the directory
// admits none. O_EXCL never follows a link another user put under the name.
int createTemporary(const std::string& target, mode_t mode, std::string& temporary) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::minstd_rand random(std::random_device{}());
    for (;;) {
        temporary = directoryOf(target) + "/.corvane-";
        for (int i = 0; i < 6; ++i) temporary += letters[random() % letters.size()];
        const int fd = openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

void flush(int fd, const std::string& name) {
    if (::fsync(fd) != 0) throwFileError(name, "fsync", errno);
}

// Flushes the new file to disk and closes it; on failure it is removed.
void completeTemporary(FileDescriptor& descriptor, const std::string& temporary, const std::string& name) {
    try {
        flush(descriptor.get(), name);
        descriptor.close(name);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// Renames a completed new file over target, then flushes the directory (a failure of that last
// flush is ignored: the content is already safe). 0 once renamed; otherwise the rename's errno,
// with the new file removed.
int renameTemporary(const std::string& temporary, const std::string& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    const int directory = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return 0;
}

// The target opened to be written in place. A private one must not be another user's in a sticky
// directory that others may write, whose owner reads what is written there; it is then made 0600,
// or, when not changing it, only found to be one whose mode this process may set.
FileDescriptor openInPlace(const FileTarget& target, bool changing) {
    FileDescriptor descriptor(openRegularFileForWriting(target.path, target.name));
    if (target.access != FileAccess::Private) return descriptor;
    refuseFileOfAnotherUserInSharedSticky(statusOf(descriptor.get(), target.name), target.path, target.name);
    if (changing)
        makePrivate(descriptor.get(), target.name);
    else
        requireModeCanBeSet(descriptor.get(), target.name);
    return descriptor;
}

// What openInPlace would meet, changing nothing.
Replacement checkInPlace(const FileTarget& target, Replacement replacement) {
    openInPlace(target, false).close(target.name);
    return replacement;
}

// Whether this process holds CAP_FOWNER, by which the sticky rule lets it rename over any file.
bool overridesFileOwners() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// Whether a rename over the existing target would be refused, told without trying it, as nothing
// is copied to try it with: the target is a mount point (EBUSY: a file bind-mounted there),
// immutable or append-only (EPERM), or the directory is sticky, neither it nor the file is this
// user's and this process has no CAP_FOWNER to override that (EPERM).
bool renameRefused(const FileTarget& target) {
    struct statx file {};
    if (::statx(AT_FDCWD, target.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID, &file) != 0)
        throwFileError(target.name, "stat", errno);
    constexpr std::uint64_t refusing = STATX_ATTR_MOUNT_ROOT | STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((file.stx_attributes & file.stx_attributes_mask & refusing) != 0) return true;
    struct stat directory {};
    if (::stat(directoryOf(target.path).c_str(), &directory) != 0) throwFileError(target.name, "stat", errno);
    const uid_t user = ::geteuid();
    return (directory.st_mode & S_ISVTX) != 0 && user != file.stx_uid && user != directory.st_uid &&
           !overridesFileOwners();
}

// The mode a replacement gives an existing file: its own, without the set-user-ID, set-group-ID
// and sticky bits, which a copy made by this process would carry with its owner.
mode_t replacementMode(const FileTarget& target) { return target.mode & 0777; }

}  // namespace

Replacement replaceFile(const FileTarget& target, std::string_view bytes, Replacement known) {
    const TerminationSignalsHeld held;
    const auto writeInto = [&](FileDescriptor descriptor, Replacement replacement) {
        writeInPlace(descriptor.get(), bytes, target.name);
        descriptor.close(target.name);
        return replacement;
    };
    const auto inPlace = [&](Replacement replacement) { return writeInto(openInPlace(target, true), replacement); };
    // Known to go in place: a new file would only be refused, or made, flushed and removed again
    // once its rename is (and left behind by a kill meanwhile). A file gone since it was examined
    // takes the usual way.
    if (known != Replacement::ThroughNewFile && target.exists) {
        std::optional<FileDescriptor> descriptor;
        try {
            descriptor.emplace(openInPlace(target, true));
        } catch (const FileError& failure) {
            if (failure.errorNumber() != ENOENT) throw;
        }
        if (descriptor) return writeInto(std::move(*descriptor), known);
    }
    const bool isPrivate = target.access == FileAccess::Private;
    std::string temporary;
    FileDescriptor descriptor(createTemporary(target.path, isPrivate ? 0600 : 0666, temporary));
    if (descriptor.get() < 0) {
        const int error = errno;
        if (writtenInPlaceAfter(error, target.exists)) return inPlace(Replacement::InPlaceNoNewFile);
        throwFileError(target.name, "create temporary file", error);
    }
    try {
        if (target.exists && ::fchmod(descriptor.get(), replacementMode(target)) != 0)
            throwFileError(target.name, "chmod", errno);
        writeAll(descriptor.get(), bytes, target.name);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    completeTemporary(descriptor, temporary, target.name);
    const int error = renameTemporary(temporary, target.path);
    if (error == 0) return Replacement::ThroughNewFile;
    // A file bind-mounted there, or one in a sticky directory of another user.
    if (writtenInPlaceAfter(error, target.exists)) return inPlace(Replacement::InPlaceNoRename);
    throwFileError(target.name, "rename", error);
}

Replacement checkReplacement(const FileTarget& target, std::optional<std::string_view> content) {
    const TerminationSignalsHeld held;
    const bool copied = target.exists && content;
    std::string temporary;
    FileDescriptor descriptor(createTemporary(target.path, 0600, temporary));
    if (descriptor.get() < 0) {
        const int error = errno;
        if (!writtenInPlaceAfter(error, target.exists)) throwFileError(target.name, "create temporary file", error);
        return checkInPlace(target, Replacement::InPlaceNoNewFile);
    }
    try {
        // One byte, taken back at once: a file system without room refuses it, even where
        // nothing is copied.
        writeAll(descriptor.get(), "\n", target.name);
        if (::ftruncate(descriptor.get(), 0) != 0 || ::lseek(descriptor.get(), 0, SEEK_SET) != 0)
            throwFileError(target.name, "truncate", errno);
        if (copied) {
            if (::fchmod(descriptor.get(), replacementMode(target)) != 0) throwFileError(target.name, "chmod", errno);
            writeAll(descriptor.get(), *content, target.name);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    completeTemporary(descriptor, temporary, target.name);
    if (!copied) {
        ::unlink(temporary.c_str());
        if (target.exists && renameRefused(target)) return checkInPlace(target, Replacement::InPlaceNoRename);
        return Replacement::ThroughNewFile;
    }
    const int error = renameTemporary(temporary, target.path);
    if (error == 0) return Replacement::ThroughNewFile;
    if (!writtenInPlaceAfter(error, target.exists)) throwFileError(target.name, "rename", error);
    return checkInPlace(target, Replacement::InPlaceNoRename);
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
                                                     O_RDONLY | O_NOCTTY | O_CLOEXEC));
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
        if (oldSize > bytes.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
            throwFileError(name, "truncate", errno);
    } catch (const FileError& failure) {
        const std::string notPutBack = putBack(fd, old, padded.size(), static_cast<off_t>(oldSize), name);
        if (notPutBack.empty()) throw;
        throw FileError(failure, " (and the old text could not be put back: " + notPutBack + ")");
    }
}

bool waitUntilWritable(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return pollOne(entry, -1) > 0;
}

void writeAll(int fd, std::string_view bytes, const std::string& name) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && waitUntilWritable(fd)) continue;
        if (n <= 0) {
            // A write that takes nothing would be retried for ever; report it as an I/O error.
            int error = n < 0 ? errno : EIO;
            throw FileError(name, "write", describeErrno(error), error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeStdout(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes, std::string(FileError::standardOutput));
}

void requireWritableStdout() {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags == -1) throwFileError(std::string(FileError::standardOutput), "stat", errno);
    if ((flags & O_ACCMODE) == O_RDONLY) throwFileError(std::string(FileError::standardOutput), "write", EBADF);
}

void requireStdoutReader() {
    // With no events asked for, poll reports only conditions: POLLERR on the writing end of a
    // pipe or FIFO whose reading end is closed.
    pollfd entry{STDOUT_FILENO, 0, 0};
    // Nothing was written, so this is no reader that left after the result: errno 0 keeps it a
    // failure of the run.
    if (pollOne(entry, 0) > 0 && (entry.revents & POLLERR) != 0)
        throw FileError(std::string(FileError::standardOutput), "write", describeErrno(EPIPE), 0);
}

}  // namespace corvane
