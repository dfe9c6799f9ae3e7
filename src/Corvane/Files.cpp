#include "Corvane/Files.h"

#include "Corvane/Errors.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/Resolve.h"
#include "Corvane/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

std::string tooLong(std::size_t limit) { return "longer than " + std::to_string(limit) + " bytes"; }

// The descriptor that resolved leads to through a descriptor corvane was given, where it is read
// where it stands: a socket, which the kernel opens by no path (ENXIO), and a FIFO or pipe open
// for reading, which a new open would hold until another writer came, though its writer may have
// written and gone. nullopt for anything else (a regular file is opened anew, from its start), and
// for a final slash, which the kernel's open refuses.
std::optional<int> givenToReadWhereItStands(const ResolvedPath& resolved) {
    const std::optional<int> fd = ownDescriptorNumber(resolved);
    struct stat status {};
    if (!fd || resolved.directoryOnly || ::fstat(*fd, &status) != 0) return std::nullopt;
    if (S_ISSOCK(status.st_mode)) return fd;
    // One opened with O_PATH reads as O_RDONLY, but reads nothing.
    const int flags = ::fcntl(*fd, F_GETFL);
    const bool forReading = flags != -1 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY;
    if (S_ISFIFO(status.st_mode) && forReading) return fd;
    return std::nullopt;
}

// What a file is to its readers, whatever the road to it: a terminal by the device behind it, a
// block device by its number, anything else by its device and inode; nullopt for a character
// device that is no terminal, which every reader reads alike. fd, where open, tells a terminal.
struct FileIdentity {
    mode_t type = 0;  // S_IFCHR for a terminal, S_IFBLK for a block device, else 0
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const struct stat& status, int fd) {
    if (S_ISCHR(status.st_mode)) {
        if (fd < 0) return std::nullopt;
        // A terminal's inode differs by its name (/dev/tty, /dev/pts/3); its device does not.
        const std::optional<dev_t> device = terminalDevice(fd);
        if (!device) return std::nullopt;
        return FileIdentity{S_IFCHR, *device, 0};
    }
    if (S_ISBLK(status.st_mode)) return FileIdentity{S_IFBLK, status.st_rdev, 0};
    return FileIdentity{0, status.st_dev, status.st_ino};
}

std::optional<FileIdentity> standardInputIdentity() {
    struct stat status {};
    if (!givenAtStart(STDIN_FILENO) || ::fstat(STDIN_FILENO, &status) != 0) return std::nullopt;
    return identityOf(status, STDIN_FILENO);
}

bool isStandardInputIdentity(const std::optional<FileIdentity>& identity) {
    return identity && identity == standardInputIdentity();
}

// Whether the socket open as fd keeps message boundaries (a datagram or seqpacket socket).
bool keepsMessageBoundaries(int fd) {
    const std::optional<int> type = socketOption(fd, SO_TYPE);
    return type == SOCK_DGRAM || type == SOCK_SEQPACKET;
}

// How much of one message of such a socket is taken: one byte past the longest limit of any
// reader, which ends before the rest.
constexpr std::size_t messageCapacity = std::max({lineByteLimit, messageFileByteLimit, textFileByteLimit}) + 1;

// Standard input, taken as descriptor 0 without a walk.
constexpr std::string_view standardInputPath = "/dev/stdin";

// read(2), retried when interrupted, and waiting until fd can be read where it gives EAGAIN (a
// descriptor handed over, left non-blocking by its other holders, whose flags it shares). Throws
// FileError (name, "read", reason).
std::size_t readRetrying(int fd, char* buffer, std::size_t size, const std::string& name) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        pollfd entry{fd, POLLIN, 0};
        if (errno == EINTR || (errno == EAGAIN && pollOne(entry, -1) > 0)) continue;
        throwFileError(name, "read", errno);
    }
}

}  // namespace

int openRetrying(const std::string& path, int flags, mode_t mode) { return openAtRetrying(AT_FDCWD, path, flags, mode); }

int openAtRetrying(int directory, const std::string& entry, int flags, mode_t mode) {
    int fd;
    do {
        // A daemon leads its session without a terminal: the first one it opened without
        // O_NOCTTY would become its own, to wait for whoever types there and end with it.
        fd = ::openat(directory, entry.c_str(), flags | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ReadHandle::ReadHandle(std::string path, Accepts accepts) : path_(std::move(path)) {
    if (accepts == Accepts::RegularFileThroughLinks) {
        fd_ = openRegularFile(AT_FDCWD, path_, O_RDONLY, path_);
        return;
    }
    if (path_ == standardInputPath) {
        // Standard input itself, as `cat` reads it, with no walk: it needs neither /dev nor /proc,
        // and a FIFO there whose writer has gone is read to its end, not opened anew to wait for
        // another writer. A closed one (held by the process frame's stand-in) names nothing.
        if (!givenAtStart(STDIN_FILENO)) throwFileError(path_, "open", ENOENT);
        readWhereItStands(STDIN_FILENO);
        readsStandardInput_ = isStandardInputFile(fd_);
        return;
    }
    const ResolvedPath resolved = resolvePath(path_, path_);
    refuseDescriptorNotGiven(resolved, path_);
    if (const std::optional<int> given = givenToReadWhereItStands(resolved)) {
        readWhereItStands(*given);
    } else {
        fd_ = openResolved(resolved, O_RDONLY);
        if (fd_ < 0) throwFileError(path_, "open", errno);
    }
    readsStandardInput_ = isStandardInputFile(fd_);
}

void ReadHandle::readWhereItStands(int given) {
    // A duplicate reads from where the caller's descriptor stands (a regular file on standard input
    // from its offset, as `cat` reads it), and closing it changes nothing of the caller's. Its file
    // status flags are shared with its other holders, and left as they are (readRetrying waits).
    fd_ = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throwFileError(path_, "open", errno);
    if (keepsMessageBoundaries(fd_)) message_ = Message{std::vector<char>(messageCapacity)};
}

ReadHandle::ReadHandle(const ResolvedPath& resolved, std::string name) : path_(std::move(name)) {
    refuseDescriptorNotGiven(resolved, path_);
    fd_ = openRegularFile(resolved.directory.get(), resolved.entry, O_RDONLY | lastNameFlags(resolved), path_);
    readsStandardInput_ = isStandardInputFile(fd_);
}

ReadHandle::~ReadHandle() {
    if (fd_ >= 0) ::close(fd_);
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      readsStandardInput_(other.readsStandardInput_),
      message_(std::exchange(other.message_, std::nullopt)) {}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        readsStandardInput_ = other.readsStandardInput_;
        message_ = std::exchange(other.message_, std::nullopt);
    }
    return *this;
}

std::size_t ReadHandle::readSome(char* buffer, std::size_t size) {
    if (!message_) return readRetrying(fd_, buffer, size, path_);
    Message& message = *message_;
    if (message.read == message.kept) {
        // One whole message, of which read(2) would drop what the buffer does not take.
        message.kept = readRetrying(fd_, message.bytes.data(), message.bytes.size(), path_);
        message.read = 0;
    }
    const std::size_t n = std::min(size, message.kept - message.read);
    std::copy_n(message.bytes.data() + message.read, n, buffer);
    message.read += n;
    return n;
}

std::optional<dev_t> terminalDevice(int fd) {
    if (::isatty(fd) != 1) return std::nullopt;
    unsigned int encoded = 0;
    if (::ioctl(fd, TIOCGDEV, &encoded) == 0)
        return makedev((encoded & 0xfff00U) >> 8, (encoded & 0xffU) | ((encoded >> 12) & 0xfff00U));
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return status.st_rdev;
}

bool isStandardInputFile(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && isStandardInputIdentity(identityOf(status, fd));
}

bool isStandardInputFile(const struct stat& status) { return isStandardInputIdentity(identityOf(status, -1)); }

void StandardInputRole::take(const ReadHandle& handle, std::string role) {
    if (!handle.readsStandardInput()) return;
    refuseIfTaken(handle.path(), role);
    role_ = std::move(role);
}

void StandardInputRole::refuseIfTaken(const std::string& path, const std::string& role) const {
    if (role_)
        throw FileError(path, "open", "standard input is already " + *role_ + "; it cannot also be " + role, 0);
}

void requireUtf8Text(const std::string& path, std::string_view text) {
    if (!isUtf8Text(text)) throw FileError(path, "read", "invalid byte sequence (not UTF-8 text)", 0);
}

std::string readTextFile(const std::string& path) {
    return readTextFileWithin(path, textFileByteLimit);
}

std::string readTextWithin(ReadHandle& handle, std::size_t limit) {
    std::string content = readAllWithin(handle, limit);
    requireUtf8Text(handle.path(), content);
    return content;
}

std::string readAllWithin(ReadHandle& handle, std::size_t limit, std::string start) {
    std::string content = std::move(start);
    if (content.size() > limit) throw FileError(handle.path(), "read", tooLong(limit), 0);
    // On the heap: a block on the stack would take most of a small stack (ulimit -s 64, systemd's
    // LimitSTACK=). Left unfilled, as a writer that gives a byte at a time gets a read each.
    const std::size_t blockSize = std::min<std::size_t>(65536, limit + 1 - content.size());
    const auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    for (;;) {
        // One byte past the limit tells a file of exactly the limit from a longer one.
        const std::size_t wanted = std::min(blockSize, limit + 1 - content.size());
        const std::size_t n = handle.readSome(block.get(), wanted);
        if (n == 0) break;
        content.append(block.get(), n);
        if (content.size() > limit) throw FileError(handle.path(), "read", tooLong(limit), 0);
    }
    return content;
}

std::string readTextFileWithin(const std::string& path, std::size_t limit) {
    ReadHandle handle(path);
    return readTextWithin(handle, limit);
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

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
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

bool waitUntilWritable(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return pollOne(entry, -1) > 0;
}

void writeAll(int fd, std::string_view bytes, const std::string& name) {
    WriteProgress progress;
    writeAll(fd, bytes, name, progress);
}

void writeAll(int fd, std::string_view bytes, const std::string& name, WriteProgress& progress) {
    progress = WriteProgress{0, bytes.size()};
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
        progress.written += static_cast<std::size_t>(n);
    }
}

void writeStdout(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes, std::string(FileError::standardOutput));
}

void requireWritableStdout() { requireWritable(STDOUT_FILENO, std::string(FileError::standardOutput)); }

void requireWritable(int fd, const std::string& name) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) throwFileError(name, "stat", errno);
    // One opened with O_PATH reads as O_RDONLY too.
    if ((flags & O_ACCMODE) == O_RDONLY) throwFileError(name, "write", EBADF);
}

}  // namespace corvane
