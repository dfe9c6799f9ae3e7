#pragma once
// The termination signals, and holding them back while a step must not be cut short: a file
// replaced through a new one (Replace.h) is made, written and renamed under them. The process's
// interrupt watch waits for the same signals.

#include <csignal>
#include <vector>

namespace corvane {

// The signals whose default ends the process and that can be caught: the terminal's interrupt
// and quit, the requests to terminate, the user's and the timers' signals, a CPU limit reached and
// the real-time signals. Each does what SIGTERM does where corvane must clean up first. The
// signals of a fault of the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) are left alone, as no clean-up may outlive one; SIGPIPE and SIGXFSZ are ignored, so
// that a write fails instead (App.h).
std::vector<int> terminationSignalList();
inline const std::vector<int> terminationSignals = terminationSignalList();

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
