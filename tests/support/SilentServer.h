#pragma once
// A TCP server on 127.0.0.1 that accepts a connection and answers nothing on it: a TLS client's
// handshake there waits after its first message, as with a homeserver that hangs before its
// certificate. No byte of a request can go out on such a connection.

#include <chrono>
#include <string>

namespace corvane::e2e {

class SilentServer {
public:
    // Listening. Throws std::runtime_error when it cannot be made.
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "127.0.0.1:PORT", the server part of an MXID or a credentials file's home_server.
    std::string homeServer() const;

    // Waits until a client has connected and sent its first bytes (a TLS client's hello), which it
    // reads, and keeps the connection open; false when none came within bound, a guard against a
    // client that never connects.
    bool waitForHello(std::chrono::milliseconds bound);

private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

}  // namespace corvane::e2e
