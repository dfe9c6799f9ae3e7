#pragma once
// Kills a process after any chosen one of its system calls, so that every step of a save can be
// cut in turn: the process is traced (TracedChild.h) and killed while held where that call
// returns.

#include "support/TracedChild.h"

#include <functional>

namespace corvane::testing {

// Runs body in a child process as runTraced does, and kills the child (SIGKILL) as soon as its
// count-th system call since it started being traced has returned; signalled then tells whether
// the child got that far.
SignalledRun runKilledAfterCall(const std::function<int()>& body, int count);

}  // namespace corvane::testing
