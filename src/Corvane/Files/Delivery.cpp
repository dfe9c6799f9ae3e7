#include "Corvane/Files/Delivery.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

bool isInternet(int domain) { return domain == AF_INET || domain == AF_INET6; }

// What a socket is: its family, type and protocol (SO_DOMAIN, SO_TYPE, SO_PROTOCOL).
struct SocketKind {
    int domain = 0;
    int type = 0;
    int protocol = 0;
};

// The kind of the socket open as fd; nullopt for a descriptor that is no socket.
std::optional<SocketKind> socketKindOf(int fd) {
    const std::optional<int> domain = socketOption(fd, SO_DOMAIN);
    if (!domain) return std::nullopt;
    return SocketKind{*domain, socketOption(fd, SO_TYPE).value_or(0), socketOption(fd, SO_PROTOCOL).value_or(0)};
}

// A TCP connection's socket (IPv4 or IPv6, an IPv4-mapped one included): a stream of protocol TCP,
// not a raw socket of that protocol, whose bytes go out as bare IP packets that no one receives.
bool isTcp(const SocketKind& kind) {
    return isInternet(kind.domain) && kind.type == SOCK_STREAM && kind.protocol == IPPROTO_TCP;
}

bool isTcpSocket(int fd) {
    const std::optional<SocketKind> kind = socketKindOf(fd);
    return kind && isTcp(*kind);
}

// How requireKnownDelivery names a socket it refuses: by its family, then by its type, then by
// its protocol.
std::string describeSocketKind(const SocketKind& kind) {
    if (kind.domain == AF_PACKET) return "a packet socket";
    if (kind.domain == AF_NETLINK) return "a netlink socket";
    if (kind.domain == AF_VSOCK) return "a vsock socket";
    if (isInternet(kind.domain)) {
        if (kind.type == SOCK_RAW) return "a raw socket";
        if (kind.protocol == IPPROTO_UDP) return "a UDP socket";
        if (kind.protocol == IPPROTO_UDPLITE) return "a UDP-Lite socket";
        if (kind.protocol == IPPROTO_MPTCP) return "a multipath TCP socket";
        if (kind.protocol == IPPROTO_SCTP) return "an SCTP socket";
    }
    return "a socket of this kind";
}

// The time left until the deadline, in whole milliseconds rounded up, for poll: 0 once it has passed.
int millisecondsLeft(const WriteBound& bound) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(bound.deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// The error pending on a socket, taken from it; 0 when there is none.
int takeSocketError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

std::string describeBound(std::chrono::milliseconds bound) {
    const auto count = bound.count();
    if (count % 1000 != 0) return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

// Whether the socket open as fd is connected to a peer: false only where getpeername says it is
// not (ENOTCONN) or that its kind has none (EOPNOTSUPP: a packet or XDP socket, whose writes go
// out as bare frames).
bool hasPeer(int fd) {
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ||
           (errno != ENOTCONN && errno != EOPNOTSUPP);
}

}  // namespace

WriteBound writeBoundFromNow(std::chrono::milliseconds length) {
    return WriteBound{length, std::chrono::steady_clock::now() + length};
}

void writeAllWithin(int fd, std::string_view bytes, const std::string& name, const WriteBound& bound,
                    WriteProgress& progress) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        writeAll(fd, bytes, name, progress);
        return;
    }
    progress = WriteProgress{0, bytes.size()};
    while (!bytes.empty()) {
        // Without waiting, whatever the descriptor's flags: O_NONBLOCK would change them for every
        // other holder of the socket too.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            progress.written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) throwFileError(name, "write", n == 0 ? EIO : errno);
        // Full: room, or a failure (POLLERR, POLLHUP), ends the poll; the next send takes or tells it.
        for (;;) {
            const int left = millisecondsLeft(bound);
            if (left == 0)
                throw FileError(name, "write", "the reader took no more bytes within " + describeBound(bound.length), 0);
            pollfd entry{fd, POLLOUT, 0};
            const int ready = ::poll(&entry, 1, left);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) throwFileError(name, "poll", errno);
        }
    }
}

bool isReaderGone(int errorNumber) { return errorNumber == EPIPE || errorNumber == ECONNRESET; }

void requireKnownDelivery(int fd, const std::string& name) {
    const std::optional<SocketKind> kind = socketKindOf(fd);
    if (!kind || kind->domain == AF_UNIX || isTcp(*kind)) return;
    throw FileError(name, "write",
                    describeSocketKind(*kind) +
                        " is refused, as nothing tells whether what is written to it arrives: give a file, a pipe, "
                        "a terminal, a Unix socket or a plain TCP connection",
                    0);
}

void waitUntilAcknowledged(int fd, const WriteBound& bound, const std::string& name) {
    if (!isTcpSocket(fd)) return;
    // An acknowledgement wakes no poll, so the count is looked at every few milliseconds; a failure
    // (POLLERR, POLLHUP) ends the poll at once.
    constexpr int slice = 5;
    bool hungUp = false;
    for (;;) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) throwFileError(name, "ioctl", errno);
        // A reset keeps the count where it was, and may come right after the last acknowledgement:
        // the error is looked at before a count of 0 is taken for arrival.
        if (const int error = takeSocketError(fd); error != 0) throwFileError(name, "write", error);
        if (unacknowledged == 0) return;
        // Hung up with no error pending (another holder of the socket took it): nothing left arrives.
        if (hungUp) throwFileError(name, "write", EPIPE);
        const int left = millisecondsLeft(bound);
        if (left == 0)
            throw FileError(name, "write",
                            "the reader did not acknowledge every byte within " + describeBound(bound.length), 0);
        pollfd entry{fd, 0, 0};
        hungUp = pollOne(entry, std::min(left, slice)) > 0 && (entry.revents & POLLHUP) != 0;
    }
}

void requireReader(int fd, const std::string& name) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;  // not open: requireWritable says so
    // With no events asked for, poll reports only conditions: POLLERR on the writing end of a
    // pipe or FIFO whose reading end is closed, POLLHUP on a socket that its peer has closed and on
    // a terminal that has hung up (a pseudo-terminal whose master has closed: its window was shut,
    // its ssh session dropped). A socket never connected reports nothing when it is a datagram
    // socket, nor does a packet socket, which has no peer: getpeername tells both.
    const short gone = S_ISFIFO(info.st_mode)   ? POLLERR
                       : S_ISSOCK(info.st_mode) ? (POLLERR | POLLHUP)
                       : S_ISCHR(info.st_mode)  ? POLLHUP
                                                : 0;
    const bool noPeer = S_ISSOCK(info.st_mode) && !hasPeer(fd);
    pollfd entry{fd, 0, 0};
    // Nothing was written, so this is no reader that left after the result: errno 0 keeps it a
    // failure of the run.
    if (noPeer || (gone != 0 && pollOne(entry, 0) > 0 && (entry.revents & gone) != 0))
        throw FileError(name, "write",
                        "no one reads it (a pipe whose reading end is closed, a socket whose peer has closed or that "
                        "has none, or a terminal that has hung up)",
                        0);
    // A socket shut for writing reports no condition to poll; a send of no bytes tells it, and
    // sends nothing on a stream socket only: on a datagram or seqpacket socket it would send an
    // empty message.
    const std::optional<SocketKind> kind = socketKindOf(fd);
    if (kind && kind->type == SOCK_STREAM && ::send(fd, nullptr, 0, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
        errno == EPIPE) {
        // A Unix peer's shutdown of its reading shuts this side's writing, which the kernel then
        // holds exactly as after this side's own shutdown: the words fit both.
        if (kind->domain == AF_UNIX)
            throw FileError(name, "write",
                            "the socket can carry nothing more to its reader, as its writing or its peer's reading "
                            "was shut",
                            0);
        throw FileError(name, "write", "the socket is shut for writing, so nothing written to it can reach its reader",
                        0);
    }
}

void requireStdoutReader() { requireReader(STDOUT_FILENO, std::string(FileError::standardOutput)); }

}  // namespace corvane
