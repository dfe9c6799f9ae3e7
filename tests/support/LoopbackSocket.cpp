/*
 * A connected pair of sockets is made within one process: the writer is the end that connects, the
 * reader the end that receives. Until both ends are ready, Held owns each descriptor, so that a
 * throw on the way closes them; release then hands them to the LoopbackSocket. readToEnd closes
 * the writer before it reads, so it comes after all writing.
 */
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace corvane::e2e {

namespace {

// Reads errno, so it has to follow the failed call with nothing in between that could change it.
[[noreturn]] void fail(const std::string& call) { throw std::runtime_error(call + ": " + std::strerror(errno)); }

// Closes the descriptor when it goes out of scope, unless released.
struct Held {
    int fd;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, which the destructor passes over, so the descriptor has one owner at a
    // time.
    int release() { return std::exchange(fd, -1); }
};

// The port stays 0, with which bind lets the kernel choose a free one.
sockaddr_in loopbackV4() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::string describe(LoopbackKind kind) {
    switch (kind) {
        case LoopbackKind::Udp: return "UDP socket";
        case LoopbackKind::UdpLite: return "UDP-Lite socket";
        case LoopbackKind::MultipathTcp: return "multipath TCP connection";
        case LoopbackKind::Sctp: return "SCTP association";
        case LoopbackKind::Ipv4MappedTcp: return "TCP connection to an IPv4-mapped address";
        case LoopbackKind::RawTcp: return "raw socket of protocol TCP";
    }
    return "?";
}

std::optional<LoopbackSocket> LoopbackSocket::makeRawTcp() {
    // The reader receives every TCP packet that reaches this host, the writer's among them.
    Held reader{::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (reader.fd < 0) {
        // Raw sockets need a privilege (CAP_NET_RAW); being without it gives no socket rather than
        // an error.
        if (errno == EPERM) return std::nullopt;
        fail("socket");
    }
    Held writer{::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (writer.fd < 0) fail("socket");
    // A port gives it a peer, as getpeername has it.
    sockaddr_in address = loopbackV4();
    address.sin_port = htons(9);
    if (::connect(writer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    return LoopbackSocket(writer.release(), reader.release());
}

std::optional<LoopbackSocket> LoopbackSocket::make(LoopbackKind kind) {
    if (kind == LoopbackKind::RawTcp) return makeRawTcp();
    const bool datagram = kind == LoopbackKind::Udp || kind == LoopbackKind::UdpLite;
    const int type = (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC;
    const int protocol = kind == LoopbackKind::Udp            ? IPPROTO_UDP
                         : kind == LoopbackKind::UdpLite      ? IPPROTO_UDPLITE
                         : kind == LoopbackKind::MultipathTcp ? IPPROTO_MPTCP
                         : kind == LoopbackKind::Sctp         ? IPPROTO_SCTP
                                                              : IPPROTO_TCP;
    // The peer: bound and, for a stream, listening on 127.0.0.1.
    Held peer{::socket(AF_INET, type, protocol)};
    if (peer.fd < 0) {
        // These errors mean that the kernel does not offer the protocol, which the caller learns
        // from an empty result; any other failure throws.
        if (errno == EPROTONOSUPPORT || errno == ENOPROTOOPT || errno == ESOCKTNOSUPPORT) return std::nullopt;
        fail("socket");
    }
    sockaddr_in address = loopbackV4();
    socklen_t size = sizeof address;
    if (::bind(peer.fd, reinterpret_cast<sockaddr*>(&address), size) != 0) fail("bind");
    if (!datagram && ::listen(peer.fd, 1) != 0) fail("listen");
    // Writes the port the kernel chose into address, which the writer then connects to.
    if (::getsockname(peer.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) fail("getsockname");
    Held writer{-1};
    if (kind == LoopbackKind::Ipv4MappedTcp) {
        writer.fd = ::socket(AF_INET6, type, IPPROTO_TCP);
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        // Copied without htons, since getsockname already gave it in network byte order.
        mapped.sin6_port = address.sin_port;
        if (writer.fd < 0 || ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr) != 1) fail("socket");
        if (::connect(writer.fd, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) != 0) fail("connect");
    } else {
        writer.fd = ::socket(AF_INET, type, protocol);
        if (writer.fd < 0) fail("socket");
        if (::connect(writer.fd, reinterpret_cast<sockaddr*>(&address), size) != 0) fail("connect");
    }
    // Datagrams arrive at the bound peer itself, so it becomes the reader. For a stream the peer
    // only listens: the reader is the accepted connection, and Held closes the listener on return.
    if (datagram) return LoopbackSocket(writer.release(), peer.release());
    // The connection is already waiting in the backlog, as the blocking connect above has
    // returned.
    const int reader = ::accept4(peer.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (reader < 0) fail("accept4");
    return LoopbackSocket(writer.release(), reader);
}

// The -1 left in other keeps its destructor from closing descriptors that now belong here.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : writer_(std::exchange(other.writer_, -1)), reader_(std::exchange(other.reader_, -1)) {}

std::string LoopbackSocket::readToEnd() {
    // A stream reader sees the end only once the writing end is closed; with it open, the loop
    // below would wait for ever.
    if (writer_ >= 0) ::close(std::exchange(writer_, -1));
    int type = 0;
    socklen_t size = sizeof type;
    // A raw socket counts as a datagram one here, since its type is SOCK_RAW. Datagrams carry no
    // mark of an end, so MSG_DONTWAIT makes recv fail at once when none is queued, and the result
    // is then empty.
    const bool datagram = ::getsockopt(reader_, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type != SOCK_STREAM;
    std::string received;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so one recv takes a datagram
    // whole.
    char buffer[65536];
    ssize_t n = 0;
    // On a stream, a recv that a signal interrupts is tried again; 0 or another error ends the
    // loop with what has come so far.
    while ((n = ::recv(reader_, buffer, sizeof buffer, datagram ? MSG_DONTWAIT : 0)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        // One datagram is all that is taken, even if more are queued.
        if (datagram) break;
    }
    return received;
}

LoopbackSocket::~LoopbackSocket() {
    if (writer_ >= 0) ::close(writer_);
    if (reader_ >= 0) ::close(reader_);
}

}  // namespace corvane::e2e
