/*
 * Listens on a loopback port that the kernel picks and holds at most one accepted connection, on
 * which it never writes. A test hands homeServer() to its client, then calls waitForHello() to
 * learn that the client is waiting for an answer.
 */
#include "support/SilentServer.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::e2e {

namespace {

// Whether fd becomes readable within bound.
bool readableWithin(int fd, std::chrono::milliseconds bound) {
    pollfd ready{fd, POLLIN, 0};
    // A time-out gives 0 and an error -1, so both count as not readable.
    return ::poll(&ready, 1, static_cast<int>(bound.count())) == 1;
}

}  // namespace

SilentServer::SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 at bind, which lets the kernel choose a free one; getsockname then
    // writes it into address.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("silent server: " + reason);
    }
    port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
}

std::string SilentServer::homeServer() const { return "127.0.0.1:" + std::to_string(port_); }

bool SilentServer::waitForHello(std::chrono::milliseconds bound) {
    // Each call waits for a new client, so an earlier connection is dropped first. The bound holds
    // for each of the two waits separately.
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
    if (!readableWithin(listener_, bound)) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    char hello[512];
    return connection_ >= 0 && readableWithin(connection_, bound) && ::read(connection_, hello, sizeof hello) > 0;
}

}  // namespace corvane::e2e
