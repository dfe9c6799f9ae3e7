#pragma once
// A socket of a chosen family and protocol connected over loopback to a peer that the test holds:
// for outputs other than a Unix socket or a plain TCP connection (LoopbackTcp.h), whose delivery
// a writer may or may not be able to tell.

#include <optional>
#include <string>

namespace corvane::e2e {

enum class LoopbackKind {
    Udp,            // a UDP socket connected to a bound one on 127.0.0.1
    UdpLite,        // the same with UDP-Lite
    MultipathTcp,   // a multipath TCP connection over 127.0.0.1
    Sctp,           // an SCTP association, one to one, over 127.0.0.1
    Ipv4MappedTcp,  // an IPv6 TCP socket connected to ::ffff:127.0.0.1
    RawTcp,         // a raw IPv4 socket of protocol TCP connected to a port of 127.0.0.1 (root only)
};

// The kind in words, for a test's trace.
std::string describe(LoopbackKind kind);

class LoopbackSocket {
public:
    // Connected, or nullopt where this kernel does not give that kind (no SCTP module, multipath
    // TCP turned off) or this user may not make it (a raw socket without root). Throws
    // std::runtime_error when a socket of a kind it gives cannot be made.
    static std::optional<LoopbackSocket> make(LoopbackKind kind);
    ~LoopbackSocket();
    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&&) = delete;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // The ends, each close-on-exec and blocking.
    int writer() const { return writer_; }
    int reader() const { return reader_; }

    // Closes the writer's end here and reads the reader's to its end (a stream) or takes what one
    // message holds without waiting (a datagram or raw socket): what every holder of the writer's end
    // sent (a raw socket's reader: the first packet of its protocol that reached it, its IP header
    // included).
    std::string readToEnd();

private:
    LoopbackSocket(int writer, int reader) : writer_(writer), reader_(reader) {}
    static std::optional<LoopbackSocket> makeRawTcp();
    int writer_ = -1;
    int reader_ = -1;
};

}  // namespace corvane::e2e
