#pragma once
// Makes chosen system calls of a process fail, as a failing disk makes them fail, where no file
// system could be made to: the process is traced (TracedChild.h), and a chosen call is kept from
// running where a thread enters it and given an error where it returns.

#include "support/TracedChild.h"

#include <functional>

namespace corvane::testing {

// Runs body in a child process as runTraced does. fails is asked, in this process, at the entry of
// each system call of the child, in the order they come, with the call's number (SYS_fsync, say);
// a call it picks does not run and returns -1 with errno error. signalled tells whether any was
// picked. Throws std::runtime_error on a machine whose registers this does not know
// (callRegistersKnown: only x86-64).
SignalledRun runWithFailingCalls(const std::function<int()>& body, const std::function<bool(long number)>& fails,
                                 int error);

}  // namespace corvane::testing
