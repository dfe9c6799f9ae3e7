#pragma once
// A child's standard output that no one reads, of each kind that a command refuses before an
// effect that must not be repeated (requireReader, in Files/Delivery.h), for end-to-end tables of them.

#include "support/PseudoTerminal.h"
#include "support/RunCorvane.h"

#include <optional>
#include <string>

namespace corvane::e2e {

enum class Unread {
    PipeWithoutReader,             // a pipe whose reading end is closed
    SocketWithoutPeer,             // a Unix stream socket whose peer has closed
    HungUpTerminal,                // the slave of a pseudo-terminal whose master has closed
    DatagramSocketNeverConnected,  // a Unix datagram socket connected to nothing
    ShutForWriting,                // a Unix stream socket whose writing side was shut, its peer reading
    PeerShutReading,               // a Unix stream socket whose peer shut its reading, and is open
};

// The kind in words, for a test's trace.
std::string describe(Unread kind);

// Makes request's standard output one of that kind, and holds what it is made of until the object
// goes away.
class UnreadOutput {
public:
    UnreadOutput(Unread kind, RunRequest& request);
    ~UnreadOutput();
    UnreadOutput(const UnreadOutput&) = delete;
    UnreadOutput& operator=(const UnreadOutput&) = delete;

private:
    std::optional<testing::PseudoTerminal> terminal_;
    int socket_ = -1;
    int peer_ = -1;
};

}  // namespace corvane::e2e
