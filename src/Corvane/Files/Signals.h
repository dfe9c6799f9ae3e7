#pragma once
// The termination and fault signals, and holding them back while a step must not be cut short: a
// file replaced through a new one (Replace.h) is made, written and renamed under them. The
// process's interrupt watch waits for the same signals.

#include <csignal>
#include <vector>

namespace corvane {

// The signals whose default ends the process and that can be caught: the terminal's interrupt
// and quit, the requests to terminate, the user's and the timers' signals, a CPU limit reached and
// the real-time signals. Each does what SIGTERM does where corvane must clean up first. SIGPIPE
// and SIGXFSZ are ignored, so that a write fails instead (App.h).
std::vector<int> terminationSignalList();
inline const std::vector<int> terminationSignals = terminationSignalList();

// The signals of a fault (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS). Where they
// are held back with the termination signals (TerminationSignalsHeld, InterruptWatch), one that
// another process sent (kill -ABRT, a service manager's watchdog) waits as SIGTERM does, while a
// fault of the process itself still ends it at once by the default action: Linux delivers a fault
// that it raises on a thread that holds the signal back all the same, by the default action, and
// abort() lets SIGABRT through first.
inline constexpr int faultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Holds the termination and fault signals back in the calling thread while it lives; one that
// another process sent meanwhile acts when it ends. A file replaced through a new one is made,
// written and renamed under it, so that such a signal never leaves the new file behind. Only the
// calling thread is covered: a process whose other threads could take the signal must hold it back
// in them too. Not to be nested.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Waits until no thread holds the signals back (TerminationSignalsHeld), and keeps every thread
// from doing so from then on: for a thread that is to end the process by a signal at once
// (start's second Ctrl-C) without cutting short a save under way in another. Call it only right
// before the process ends.
void awaitHeldSteps();

}  // namespace corvane
