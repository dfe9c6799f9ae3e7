#pragma once
// Sends a signal to a process in the middle of a file save, deterministically: the process is
// traced, with every thread it starts, and the signal goes out while the thread that saves is
// held where it enters fsync(2), after the new content is written and before it is renamed into
// place. A save that lets the signal cut it short leaves its new file behind. In the same way a
// file can be swapped for another while the process is held where it opens it.

#include <functional>
#include <string>

namespace corvane::testing {

struct SignalledRun {
    int waitStatus = 0;      // of the child, as waitpid gives it
    bool signalled = false;  // whether a thread of the child entered the call, and the signal was sent
};

// Runs body in a child process, which then exits with body's result (2 when it throws), and
// sends signalNumber to the whole child process when one of its threads first enters fsync.
// The child starts with signalNumber and SIGALRM at their default dispositions, even when this
// process ignores them; body may change that. Signals that reach the child are delivered as usual.
// A child still running after a minute is ended by SIGALRM. Throws std::runtime_error when the child cannot be started or traced.
SignalledRun runSignalledAtFirstFsync(const std::function<int()>& body, int signalNumber);

// Runs body in a child process as runSignalledAtFirstFsync does, and calls act, in this process,
// while a thread of the child is held where it first enters openat(2) for path (as given, not
// resolved), before the call runs; signalled then tells whether act ran. No signal is sent.
SignalledRun runActingAtFirstOpen(const std::function<int()>& body, const std::string& path,
                                  const std::function<void()>& act);

// Runs body in a child process as runSignalledAtFirstFsync does, and kills the child (SIGKILL)
// as soon as its count-th system call since it started being traced has returned, so that every
// step of a save can be cut in turn; signalled then tells whether the child got that far.
SignalledRun runKilledAfterCall(const std::function<int()>& body, int count);

}  // namespace corvane::testing
