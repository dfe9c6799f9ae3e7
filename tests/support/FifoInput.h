#pragma once
// A FIFO as a file read by path finds one handed over at start (`corvane … < fifo`): its reading
// end held without close-on-exec, what its writer wrote already in it, and that writer gone or
// still there. A FIFO opened anew for reading waits for a writer; this one has had its writer.

#include "support/TempDir.h"

#include <string>

namespace corvane::testing {

// What the FIFO's writer does once it has written.
enum class FifoWriter {
    // Closes its end before any read: a new open would wait for another writer for ever.
    Gone,
    // Keeps its end open, writing nothing more, until the object goes away.
    StaysOpen,
};

class FifoInput {
public:
    // A FIFO in a directory of its own, made large enough to hold content, which its writer writes
    // whole before the constructor returns. Throws std::runtime_error when a step fails.
    explicit FifoInput(const std::string& content, FifoWriter writer = FifoWriter::Gone);
    ~FifoInput();
    FifoInput(const FifoInput&) = delete;
    FifoInput& operator=(const FifoInput&) = delete;

    // The reading end, blocking, without close-on-exec.
    int reader() const { return reader_; }
    // "/dev/fd/N" of the reading end.
    std::string path() const { return "/dev/fd/" + std::to_string(reader_); }

private:
    e2e::TempDir dir_{"corvane-fifo"};
    int reader_ = -1;
    int writer_ = -1;
};

}  // namespace corvane::testing
