#pragma once
// A Unix socket as a file read by path finds one handed over at start (Node.js's spawn, socat's
// EXEC:, an inetd-style wrapper): its reading end held without close-on-exec, its writing end
// written by a thread of its own, so that more than the socket holds is written while it is read.

#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// How the writer ends once it has written every message.
enum class WriterEnd {
    // Closes its end.
    Closes,
    // Shuts its writing only (shutdown(SHUT_WR)), keeping its end open.
    ShutsWriting,
    // Keeps its end open, writing nothing more, until the object goes away.
    StaysOpen,
};

class SocketInput {
public:
    // A connected pair of type (SOCK_STREAM, SOCK_SEQPACKET or SOCK_DGRAM), whose writer sends
    // each of messages with one send (one message each where the type keeps them) and then ends
    // as end says. A datagram socket tells no end by closing: its writer sends an empty datagram
    // first, which a read takes for the end, as read(2) does.
    SocketInput(int type, std::vector<std::string> messages, WriterEnd end = WriterEnd::Closes);
    // Closes the reading end first, so that a writer still sending fails rather than waits.
    ~SocketInput();
    SocketInput(const SocketInput&) = delete;
    SocketInput& operator=(const SocketInput&) = delete;

    // "/dev/fd/N" of the reading end.
    std::string path() const { return "/dev/fd/" + std::to_string(reader_); }

private:
    int reader_ = -1;
    int writer_ = -1;
    std::thread thread_;
};

}  // namespace corvane::testing
