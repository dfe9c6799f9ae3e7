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

// runWithFailingCalls, asking fails with the whole stop at each call's entry, while the thread is
// held there: its arguments tell what the call is made on (the descriptor of a flush, say, whose
// file /proc/<child>/fd/N still names, as the picked call never runs).
SignalledRun runWithFailingCalls(const std::function<int()>& body,
                                 const std::function<bool(const CallStop& entry)>& fails, int error);

}  // namespace corvane::testing
