#pragma once
// The reading end of a pipe read by a reader that starts late, so that a writer finds the pipe
// full first: for writers that must wait for the reader rather than give up.

#include <string>
#include <thread>

namespace corvane::e2e {

class SlowReader {
public:
    // Takes the descriptor, which it closes; starts reading it to its end after a tenth of a
    // second, on a thread of its own.
    explicit SlowReader(int fd);
    ~SlowReader();
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    // Waits until the reader has met the end (every writing end closed) and gives what it read.
    std::string finish();

private:
    int fd_;
    std::string received_;
    std::thread thread_;
};

}  // namespace corvane::e2e
