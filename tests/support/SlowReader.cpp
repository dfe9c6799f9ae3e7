/*
 * A thread sleeps 100 ms, then gathers what the descriptor gives until its end or an error;
 * received_ is read and fd_ closed only after that thread is joined.
 */
#include "support/SlowReader.h"

#include <chrono>

#include <unistd.h>

namespace corvane::e2e {

SlowReader::SlowReader(int fd) : fd_(fd) {
    thread_ = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<std::size_t>(n));
    });
}

SlowReader::~SlowReader() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

std::string SlowReader::finish() {
    if (thread_.joinable()) thread_.join();
    return received_;
}

}  // namespace corvane::e2e
