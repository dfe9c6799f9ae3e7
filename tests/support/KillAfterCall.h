#pragma once
// Kills a process after any chosen one of its system calls, so that every step of a save can be
// cut in turn: the process is traced (TracedChild.h) and killed while held where that call
// returns. A kill lands between calls only, so a long write is also cut short on purpose, as a
// kill that comes while the kernel copies it page by page leaves it.

#include "support/TracedChild.h"

#include <functional>

namespace corvane::testing {

// Runs body in a child process as runTraced does, and kills the child (SIGKILL) as soon as its
// count-th system call since it started being traced has returned; signalled then tells whether
// the child got that far.
SignalledRun runKilledAfterCall(const std::function<int()>& body, int count);

// Runs body in a child process as runTraced does, and stops its which-th write of more than a page
// (write or pwrite64, counted since it started being traced) at the end of the page where it
// starts: at the call's entry its count is cut to what is left of that page (from its offset, or
// the file's position for write), and the child is killed (SIGKILL) where the call returns, so
// that only that first page is written. signalled then tells whether the child got that far.
// Throws std::runtime_error on a machine whose registers this does not know (callRegistersKnown).
SignalledRun runKilledInLongWrite(const std::function<int()>& body, int which);

}  // namespace corvane::testing
