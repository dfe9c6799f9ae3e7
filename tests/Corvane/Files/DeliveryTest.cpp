#include "Corvane/Files/Delivery.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "support/LoopbackSocket.h"
#include "support/LoopbackTcp.h"
#include "support/PseudoTerminal.h"
#include "support/SlowReader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// After a write, a TCP peer that has closed answers with a reset, while a reader, also one that
// only shut its writing, acknowledges every byte; one that takes nothing more is waited for no
// longer than the bound. Only TCP is waited on: a pipe or a Unix socket that no one reads passes,
// as its bytes are in the reader's own buffer.
TEST(DeliveryTest, WaitUntilAcknowledgedTellsATcpReaderFromAPeerThatHasGone) {
    using Reader = e2e::LoopbackTcp::Reader;
    const auto nothing = [](e2e::LoopbackTcp&) {};
    const auto closeReader = [](e2e::LoopbackTcp& tcp) { tcp.closeReader(); };
    // Another holder of the socket takes the error of the reset.
    const auto takeError = [](e2e::LoopbackTcp& tcp) {
        pollfd entry{tcp.writer(), 0, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (::poll(&entry, 1, 5000) != 1 || ::getsockopt(tcp.writer(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != EPIPE)
            ADD_FAILURE() << "no reset came";
    };
    const auto reset = [](e2e::LoopbackTcp& tcp) {
        const linger abort{1, 0};
        ::setsockopt(tcp.reader(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        tcp.closeReader();
    };
    struct Case {
        std::string name;
        int family;  // of a TCP connection; AF_UNIX: a Unix stream socket; 0: a pipe
        Reader reader;
        std::function<void(e2e::LoopbackTcp&)> before;  // before the write
        std::function<void(e2e::LoopbackTcp&)> after;   // after it
        std::string failure;  // after the name; empty: none
        int errorNumber;
    };
    const std::vector<Case> cases = {
        {"TCP reader", AF_INET, Reader::Takes, nothing, nothing, "", 0},
        {"TCP reader that shut its writing", AF_INET, Reader::Takes,
         [](e2e::LoopbackTcp& tcp) { ::shutdown(tcp.reader(), SHUT_WR); }, nothing, "", 0},
        {"TCP peer that has closed", AF_INET, Reader::Takes, closeReader, nothing, ": write: Broken pipe", EPIPE},
        {"TCP peer over IPv6 that has closed", AF_INET6, Reader::Takes, closeReader, nothing, ": write: Broken pipe",
         EPIPE},
        {"TCP peer that has closed, its reset taken by another holder", AF_INET, Reader::Takes, closeReader, takeError,
         ": write: Broken pipe", EPIPE},
        {"TCP reader that takes nothing more", AF_INET, Reader::Stalled, nothing, nothing,
         ": write: the reader did not acknowledge every byte within 100 milliseconds", 0},
        {"TCP reader that takes nothing more and resets", AF_INET, Reader::Stalled, nothing, reset,
         ": write: Connection reset by peer", ECONNRESET},
        {"Unix stream socket that no one reads", AF_UNIX, Reader::Takes, nothing, nothing, "", 0},
        {"pipe that no one reads", 0, Reader::Takes, nothing, nothing, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<e2e::LoopbackTcp> tcp;
        int fds[2] = {-1, -1};
        if (c.family == AF_UNIX)
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        else if (c.family == 0)
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        else
            c.before(tcp.emplace(c.family, c.reader));
        const FileDescriptor reader(fds[0]);
        const FileDescriptor writer(fds[1]);
        const int fd = tcp ? tcp->writer() : writer.get();
        writeAll(fd, std::string(200, 'c'), "out");
        if (tcp) c.after(*tcp);
        std::string found = "<no failure>";
        try {
            waitUntilAcknowledged(fd, writeBoundFromNow(std::chrono::milliseconds(100)), "out");
        } catch (const FileError& e) {
            found = std::string(e.what()) + " (errno " + std::to_string(e.errorNumber()) + ")";
        }
        EXPECT_EQ(found, c.failure.empty() ? "<no failure>"
                                           : "out" + c.failure + " (errno " + std::to_string(c.errorNumber) + ")");
    }
}

// Fills the send buffer of the socket fd, so that its next write finds no room until its peer reads.
void fillSendBuffer(int fd) {
    const std::string block(65536, 'f');
    while (::send(fd, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
}

// A write into a socket whose reader takes nothing (its buffers full) ends at the bound, with the
// socket's flags as they were: its other holders never find it made non-blocking. A reader that
// takes the bytes late gets them whole, and a reset is the reader leaving.
TEST(DeliveryTest, WriteAllWithinWaitsForRoomInASocketNoLongerThanTheBound) {
    const std::string text(300000, 'x');
    const std::string timedOut = "out: write: the reader took no more bytes within 100 milliseconds (errno 0)";
    struct Case {
        std::string name;
        bool tcp;       // a TCP connection, else a Unix stream socket pair
        bool reads;     // the reader starts reading late, else it never reads
        bool resets;    // the TCP reader leaves by a reset before the write
        std::string failure;  // empty: none
    };
    const std::vector<Case> cases = {
        {"Unix socket whose reader never reads", false, false, false, timedOut},
        {"TCP reader that never reads", true, false, false, timedOut},
        {"Unix socket whose reader reads late", false, true, false, ""},
        {"TCP reader that resets", true, false, true, "out: write: Connection reset by peer (errno 104)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<e2e::LoopbackTcp> tcp;
        int fds[2] = {-1, -1};
        if (c.tcp) {
            tcp.emplace(AF_INET, e2e::LoopbackTcp::Reader::Stalled);
            fds[1] = tcp->writer();
        } else {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        }
        fillSendBuffer(fds[1]);
        if (c.resets) {
            const linger abort{1, 0};
            ::setsockopt(tcp->reader(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            tcp->closeReader();
        }
        const int flags = ::fcntl(fds[1], F_GETFL);
        std::optional<e2e::SlowReader> reader;
        if (c.reads) reader.emplace(std::exchange(fds[0], -1));
        std::string found = "";
        try {
            WriteProgress progress;
            writeAllWithin(fds[1], text, "out", writeBoundFromNow(std::chrono::milliseconds(c.reads ? 20000 : 100)),
                           progress);
        } catch (const FileError& e) {
            found = std::string(e.what()) + " (errno " + std::to_string(e.errorNumber()) + ")";
        }
        EXPECT_EQ(found, c.failure);
        EXPECT_EQ(::fcntl(fds[1], F_GETFL), flags);
        if (!c.tcp) ::close(fds[1]);
        if (fds[0] >= 0) ::close(fds[0]);
        if (reader) {
            EXPECT_TRUE(reader->finish().ends_with(text));
        }
    }
}

// A raw socket of family and protocol, connected to a port of the loopback address, so that it has
// a peer (getpeername); -1 with errno set where the kernel refuses one (no root).
int connectedRawSocket(int family, int protocol) {
    const int fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) return -1;
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(9);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(9);
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) ADD_FAILURE() << "connect: " << errno;
    return fd;
}

// A raw packet socket bound to the loopback interface, whose writes go out on it as frames; -1 with
// errno set where the kernel refuses one (no root).
int packetSocketOnLoopback() {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind: " << errno;
    return fd;
}

// An output as the commands find it before the effect that it must report.
// - requireReader refuses only a pipe whose reader has gone, a socket whose peer has closed or that
//   never had one, a stream socket shut for writing (a Unix one also by its peer's shutdown of
//   reading, which leaves it the same) and a terminal that has hung up, as a failure (errno 0), not
//   as the reader leaving after the result. A socket whose peer only stopped sending still reads; a
//   full disk, and a Unix datagram or seqpacket socket shut either way, still show only when written.
// - requireKnownDelivery refuses every socket but a Unix socket and a plain TCP connection, naming
//   its kind by its family, then its type, then its protocol: a raw socket of protocol TCP or UDP is
//   a raw socket.
TEST(DeliveryTest, OutputReaderCheck) {
    const std::string noReader = "no one reads it (a pipe whose reading end is closed, a socket whose peer has closed "
                                 "or that has none, or a terminal that has hung up)";
    const std::string shut = "the socket is shut for writing, so nothing written to it can reach its reader";
    const std::string unixShut = "the socket can carry nothing more to its reader, as its writing or its peer's "
                                 "reading was shut";
    const std::string unknown = " is refused, as nothing tells whether what is written to it arrives: give a file, a "
                                "pipe, a terminal, a Unix socket or a plain TCP connection";
    struct Case {
        std::string name;
        std::string readerFailure;    // of requireReader, after "out: write: "; empty: none
        std::string deliveryFailure;  // of requireKnownDelivery, the same
        std::optional<e2e::LoopbackKind> loopback = std::nullopt;
        // A socket made by the test: -1 with errno set where this kernel or user may have none.
        std::function<int()> make = nullptr;
    };
    const auto raw = [](int family, int protocol) { return [=] { return connectedRawSocket(family, protocol); }; };
    const auto unconnected = [](int family, int type, int protocol) {
        return [=] { return ::socket(family, type | SOCK_CLOEXEC, protocol); };
    };
    using enum e2e::LoopbackKind;
    const std::vector<Case> cases = {
        {"pipe with a reader", "", ""},
        {"pipe without a reader", noReader, ""},
        {"socket with a peer", "", ""},
        {"socket without a peer", noReader, ""},
        {"socket whose peer stopped sending", "", ""},
        {"socket shut for writing", unixShut, ""},
        {"socket whose peer shut its reading", unixShut, ""},
        {"datagram socket shut for writing", "", ""},
        {"datagram socket whose peer shut its reading", "", ""},
        {"seqpacket socket shut for writing", "", ""},
        {"seqpacket socket whose peer shut its reading", "", ""},
        {"/dev/full", "", ""},
        {"datagram socket with a peer", "", ""},
        {"datagram socket never connected", noReader, ""},
        {"terminal whose master is open", "", ""},
        {"terminal whose master has closed", noReader, ""},
        {"TCP connection", "", ""},
        {"TCP connection shut for writing", shut, ""},
        {"TCP connection to an IPv4-mapped address", "", "", Ipv4MappedTcp},
        {"UDP socket", "", "a UDP socket" + unknown, Udp},
        {"UDP-Lite socket", "", "a UDP-Lite socket" + unknown, UdpLite},
        {"multipath TCP connection", "", "a multipath TCP socket" + unknown, MultipathTcp},
        {"SCTP association", "", "an SCTP socket" + unknown, Sctp},
        {"raw socket of protocol TCP", "", "a raw socket" + unknown, std::nullopt, raw(AF_INET, IPPROTO_TCP)},
        {"raw socket of protocol UDP", "", "a raw socket" + unknown, std::nullopt, raw(AF_INET, IPPROTO_UDP)},
        {"raw socket of protocol TCP over IPv6", "", "a raw socket" + unknown, std::nullopt,
         raw(AF_INET6, IPPROTO_TCP)},
        {"netlink socket", "", "a netlink socket" + unknown, std::nullopt,
         unconnected(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)},
        // A packet or XDP socket has no peer to name (EOPNOTSUPP), bound to an interface or not.
        {"packet socket", noReader, "a packet socket" + unknown, std::nullopt, unconnected(AF_PACKET, SOCK_DGRAM, 0)},
        {"raw packet socket", noReader, "a packet socket" + unknown, std::nullopt,
         unconnected(AF_PACKET, SOCK_RAW, 0)},
        {"packet socket bound to lo", noReader, "a packet socket" + unknown, std::nullopt, packetSocketOnLoopback},
        // Never connected: no peer as well.
        {"vsock socket", noReader, "a vsock socket" + unknown, std::nullopt, unconnected(AF_VSOCK, SOCK_STREAM, 0)},
        {"XDP socket", noReader, "a socket of this kind" + unknown, std::nullopt, unconnected(AF_XDP, SOCK_RAW, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2] = {-1, -1};
        std::optional<corvane::testing::PseudoTerminal> terminal;
        std::optional<e2e::LoopbackTcp> tcp;
        const std::optional<e2e::LoopbackSocket> loopback =
            c.loopback ? e2e::LoopbackSocket::make(*c.loopback) : std::nullopt;
        if (c.loopback) {
            if (!loopback) {
                std::cout << "row left out, as this kernel gives no " << c.name << "\n";
                continue;
            }
            fds[1] = ::dup(loopback->writer());
        } else if (c.make) {
            fds[1] = c.make();
            if (fds[1] < 0) {
                std::cout << "row left out, as this kernel or user may make no " << c.name << ": "
                          << std::strerror(errno) << "\n";
                continue;
            }
        } else if (c.name == "/dev/full") {
            fds[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else if (c.name.starts_with("terminal")) {
            terminal.emplace();
            fds[1] = ::open(terminal->path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (!c.readerFailure.empty()) terminal->closeMaster();
        } else if (c.name == "datagram socket never connected") {
            fds[1] = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        } else if (c.name.starts_with("TCP")) {
            fds[1] = ::dup(tcp.emplace().writer());
            if (c.name.ends_with("shut for writing")) ::shutdown(fds[1], SHUT_WR);
        } else if (c.name.find("socket") != std::string::npos) {
            const int type = c.name.starts_with("datagram")    ? SOCK_DGRAM
                             : c.name.starts_with("seqpacket") ? SOCK_SEQPACKET
                                                               : SOCK_STREAM;
            ASSERT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
            if (c.name.ends_with("stopped sending")) ::shutdown(fds[0], SHUT_WR);
            if (c.name.ends_with("shut its reading")) ::shutdown(fds[0], SHUT_RD);
            if (c.name.ends_with("shut for writing")) ::shutdown(fds[1], SHUT_WR);
        } else {
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        }
        if (c.readerFailure == noReader && fds[0] >= 0) ::close(std::exchange(fds[0], -1));
        ASSERT_GE(fds[1], 0);
        const auto failure = [&](void (*check)(int, const std::string&)) -> std::string {
            try {
                check(fds[1], "out");
            } catch (const FileError& e) {
                return std::string(e.what()) + (e.errorNumber() == 0 ? "" : " (errno not 0)");
            }
            return "";
        };
        const auto expected = [](const std::string& text) { return text.empty() ? text : "out: write: " + text; };
        EXPECT_EQ(failure(requireReader), expected(c.readerFailure));
        EXPECT_EQ(failure(requireKnownDelivery), expected(c.deliveryFailure));
        ::close(fds[1]);
        if (fds[0] >= 0) ::close(fds[0]);
    }
}

}  // namespace
}  // namespace corvane
