/*
 * Turns a kind of unread output into settings on a run request, plus the descriptors those
 * settings refer to. The constructor either sets flags or opens an endpoint, spoils it and stores
 * its number in the request. That number is only borrowed, so the object must outlive the run that
 * uses it.
 */
#include "support/UnreadOutput.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::e2e {

std::string describe(Unread kind) {
    switch (kind) {
        case Unread::PipeWithoutReader: return "pipe without a reader";
        case Unread::SocketWithoutPeer: return "socket without a peer";
        case Unread::HungUpTerminal: return "terminal whose master has closed";
        case Unread::DatagramSocketNeverConnected: return "datagram socket never connected";
        case Unread::ShutForWriting: return "socket shut for writing";
        case Unread::PeerShutReading: return "socket whose peer shut its reading";
    }
    // Reached only by a value outside the enumeration; with no default case, compilers can warn
    // when a new kind is left out.
    return "?";
}

UnreadOutput::UnreadOutput(Unread kind, RunRequest& request) {
    switch (kind) {
        case Unread::PipeWithoutReader:
        case Unread::SocketWithoutPeer:
            // Nothing is opened here, so both descriptors stay -1.
            request.standardOutputClosed = true;
            request.standardOutputSocket = kind == Unread::SocketWithoutPeer;
            break;
        case Unread::HungUpTerminal:
            terminal_.emplace();
            terminal_->closeMaster();
            request.standardOutputDescriptor = terminal_->slave();
            break;
        case Unread::DatagramSocketNeverConnected:
            socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (socket_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
            request.standardOutputDescriptor = socket_;
            break;
        case Unread::ShutForWriting:
        case Unread::PeerShutReading: {
            int fds[2];
            // ShutForWriting shuts fds[0] for writing, PeerShutReading shuts fds[1] for reading;
            // the child's output is fds[0] either way. Keeping fds[1] open keeps these distinct
            // from a closed peer.
            const bool own = kind == Unread::ShutForWriting;
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 ||
                ::shutdown(fds[own ? 0 : 1], own ? SHUT_WR : SHUT_RD) != 0)
                throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
            socket_ = fds[0];
            peer_ = fds[1];
            request.standardOutputDescriptor = socket_;
            break;
        }
    }
}

UnreadOutput::~UnreadOutput() {
    // -1 marks a descriptor this kind never opened.
    if (socket_ >= 0) ::close(socket_);
    if (peer_ >= 0) ::close(peer_);
}

}  // namespace corvane::e2e
