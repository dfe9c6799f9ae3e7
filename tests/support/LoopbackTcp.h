#pragma once
// A TCP connection over loopback with both ends in the test: the writer's end is handed to the
// code under test as its output, and the test plays the reader at the other end (reads, shuts
// its writing, closes, or stops taking bytes).

#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace corvane::e2e {

class LoopbackTcp {
public:
    enum class Reader {
        Takes,    // takes and acknowledges whatever comes, read or not
        Stalled,  // its receive window is full: nothing written from now on is acknowledged
    };

    // Connected over 127.0.0.1 (AF_INET) or ::1 (AF_INET6). Throws std::runtime_error when it
    // cannot be made.
    explicit LoopbackTcp(int family = AF_INET, Reader reader = Reader::Takes);
    ~LoopbackTcp();
    LoopbackTcp(const LoopbackTcp&) = delete;
    LoopbackTcp& operator=(const LoopbackTcp&) = delete;

    // The ends, each close-on-exec and blocking; -1 once closed.
    int writer() const { return writer_; }
    int reader() const { return reader_; }
    void closeWriter();
    void closeReader();

    // How many bytes every holder of the writer's end has written into it so far, acknowledged or
    // not (never more than were): for a test that waits for another process's write.
    std::uint64_t written() const;

    // Closes the writer's end here and reads the reader's to its end: what every holder of the
    // writer's end wrote (the others must have closed theirs).
    std::string readToEnd();

private:
    int writer_ = -1;
    int reader_ = -1;
};

}  // namespace corvane::e2e
