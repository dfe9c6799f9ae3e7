#pragma once
// The termination signals, and holding them back while a step must not be cut short: a file
// replaced through a new one (Replace.h) is made, written and renamed under them. The process's
// interrupt watch waits for the same signals.

#include <array>
#include <csignal>

namespace corvane {

// The signals that end a process unless it stops its work first: the terminal's interrupt and
// the requests to terminate.
inline constexpr std::array<int, 3> terminationSignals = {SIGINT, SIGTERM, SIGHUP};

// Holds the termination signals back in the calling thread while it lives; one that comes
// meanwhile acts when it ends. A file replaced through a new one is made, written and renamed
// under it, so that such a signal never leaves the new file behind. Only the calling thread is
// covered: a process whose other threads could take the signal must hold it back in them too.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace corvane
