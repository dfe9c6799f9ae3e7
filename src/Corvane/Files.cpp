#include "Corvane/Files.h"

#include "Corvane/Errors.h"

#include <cerrno>
#include <system_error>
#include <fcntl.h>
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

}  // namespace

ReadHandle::ReadHandle(std::string path) : path_(std::move(path)) {
    do {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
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

void requireUtf8Text(const std::string& path, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) throw FileError(path, "read", "invalid byte sequence (not UTF-8 text)", 0);
        i += length;
    }
}

std::string readTextFile(const std::string& path) {
    ReadHandle handle(path);
    std::string content;
    char buffer[65536];
    for (;;) {
        std::size_t n = handle.readSome(buffer, sizeof buffer);
        if (n == 0) break;
        content.append(buffer, n);
    }
    requireUtf8Text(path, content);
    return content;
}

void writeAll(int fd, std::string_view bytes, const std::string& name) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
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

}  // namespace corvane
