/*
 * Feeds messages into one end of a Unix socket pair from a thread, so that a reader can take them
 * from the other end while more are being sent. The WriterEnd value decides whether the writing
 * end is then left open, shut for writing or closed.
 */
#include "support/SocketInput.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::testing {

SocketInput::SocketInput(int type, std::vector<std::string> messages, WriterEnd end) {
    int fds[2];
    // The reading end without SOCK_CLOEXEC: a descriptor handed over at start, as corvane tells one.
    if (::socketpair(AF_UNIX, type, 0, fds) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    reader_ = fds[0];
    writer_ = fds[1];
    thread_ = std::thread([this, type, end, messages = std::move(messages)] {
        for (const std::string& message : messages) {
            std::size_t sent = 0;
            // The body runs at least once, so an empty message is sent too, as an empty datagram
            // on a datagram socket.
            do {
                const ssize_t n = ::send(writer_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return;  // the reader has gone
                sent += static_cast<std::size_t>(n);
            } while (sent < message.size());
        }
        if (end == WriterEnd::StaysOpen) return;
        // A datagram reader gets no end of file when its peer closes; an empty datagram makes its
        // read return 0 instead.
        if (type == SOCK_DGRAM) ::send(writer_, "", 0, MSG_NOSIGNAL);
        if (end == WriterEnd::ShutsWriting) {
            ::shutdown(writer_, SHUT_WR);
        } else {
            ::close(writer_);
            writer_ = -1;
        }
    });
}

SocketInput::~SocketInput() {
    ::close(reader_);
    // With the reading end closed first, a send blocked on a full socket fails and the thread can
    // end.
    thread_.join();
    if (writer_ >= 0) ::close(writer_);
}

}  // namespace corvane::testing
