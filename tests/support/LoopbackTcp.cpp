#include "support/LoopbackTcp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane::e2e {

namespace {

[[noreturn]] void fail(const std::string& call) {
    throw std::runtime_error(call + ": " + std::strerror(errno));
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

LoopbackTcp::LoopbackTcp(int family, Reader reader) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof in;
    }
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    try {
        // The accepted end takes the listener's receive buffer: the kernel's least makes a window of
        // a few kilobytes, which the filling below closes.
        const int least = 1;
        if (reader == Reader::Stalled && ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &least, sizeof least) != 0)
            fail("setsockopt(SO_RCVBUF)");
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0) fail("bind");
        if (::listen(listener, 1) != 0) fail("listen");
        if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) fail("getsockname");
        writer_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (writer_ < 0) fail("socket");
        if (::connect(writer_, reinterpret_cast<sockaddr*>(&address), size) != 0) fail("connect");
        reader_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (reader_ < 0) fail("accept4");
        if (reader == Reader::Stalled) {
            // Far more than the window, and far less than the send buffer: the rest waits there, so
            // that a later write is taken at once and never acknowledged.
            const int large = 4 << 20;
            if (::setsockopt(writer_, SOL_SOCKET, SO_SNDBUF, &large, sizeof large) != 0) fail("setsockopt(SO_SNDBUF)");
            const std::vector<char> fill(256 * 1024, 'f');
            if (::write(writer_, fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) fail("write");
        }
    } catch (...) {
        ::close(listener);
        closeWriter();
        closeReader();
        throw;
    }
    ::close(listener);
}

LoopbackTcp::~LoopbackTcp() {
    closeWriter();
    closeReader();
}

void LoopbackTcp::closeWriter() { closeIfOpen(writer_); }

void LoopbackTcp::closeReader() { closeIfOpen(reader_); }

std::uint64_t LoopbackTcp::written() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(writer_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) fail("getsockopt(TCP_INFO)");
    // Acknowledged first: an acknowledgement between the two calls then counts short, never twice.
    int unacknowledged = 0;
    if (::ioctl(writer_, SIOCOUTQ, &unacknowledged) != 0) fail("ioctl(SIOCOUTQ)");
    return info.tcpi_bytes_acked + static_cast<std::uint64_t>(unacknowledged);
}

std::string LoopbackTcp::readToEnd() {
    closeWriter();
    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(reader_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    return received;
}

}  // namespace corvane::e2e
