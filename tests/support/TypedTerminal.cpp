/*
 * Plays the person at a terminal through a pseudo-terminal pair: keys are written to the master,
 * and what programs print or the terminal echoes is read back from it. Output gathers in screen_,
 * which grows with each read, so searches cover everything shown so far.
 */
#include "support/TypedTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace corvane::testing {

namespace {

// Matches do not overlap: "aa" occurs twice in "aaaa", not three times.
std::size_t occurrences(std::string_view screen, std::string_view text) {
    std::size_t found = 0;
    for (std::size_t at = screen.find(text); at != std::string_view::npos; at = screen.find(text, at + text.size()))
        ++found;
    return found;
}

}  // namespace

TypedTerminal::TypedTerminal() {
    // Non-blocking, so that readMaster can read until nothing is left without hanging.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[64];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        if (master_ >= 0) ::close(master_);
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    path_ = name;
    // Holding the slave open keeps the terminal alive between programs that open and close it.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        ::close(master_);
        throw std::runtime_error("cannot open " + path_);
    }
}

TypedTerminal::~TypedTerminal() {
    ::close(slave_);
    ::close(master_);
}

void TypedTerminal::type(std::string_view keys) const {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type at the pseudo-terminal");
}

std::string TypedTerminal::screen() {
    readMaster(0);
    return screen_;
}

bool TypedTerminal::waitUntilShown(std::string_view text, int count, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // count is a total since the start, not new appearances. Checking before the deadline lets
        // text already read succeed even with a zero bound.
        if (occurrences(screen_, text) >= static_cast<std::size_t>(count)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        readMaster(static_cast<int>(left.count()));
    }
}

// The newline completes any typed input still unread: a leftover "abc" comes back as "abc",
// without its newline. Waits up to ten seconds.
std::string TypedTerminal::nextLineRead() const {
    type("\n");
    pollfd entry{slave_, POLLIN, 0};
    char buffer[4096];
    const ssize_t n = ::poll(&entry, 1, 10'000) == 1 ? ::read(slave_, buffer, sizeof buffer) : -1;
    if (n <= 0 || buffer[n - 1] != '\n') throw std::runtime_error("no line read from " + path_);
    return std::string(buffer, static_cast<std::size_t>(n - 1));
}

// The settings belong to the terminal, so a change made by a program using it shows here.
bool TypedTerminal::echoes() const {
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0) throw std::runtime_error("tcgetattr on " + path_);
    return (settings.c_lflag & ECHO) != 0;
}

void TypedTerminal::readMaster(int timeout) {
    pollfd entry{master_, POLLIN, 0};
    if (::poll(&entry, 1, timeout) <= 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // Usually means that all pending output has been taken, as the master does not block.
        if (n <= 0) return;
        screen_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace corvane::testing
