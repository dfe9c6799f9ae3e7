/*
 * Fails a traced child's system call in two steps: its number is spoilt at the entry, and its
 * result is replaced when the same thread leaves the call.
 */
#include "support/FailingCalls.h"

#include <set>

namespace corvane::testing {

SignalledRun runWithFailingCalls(const std::function<int()>& body, const std::function<bool(long number)>& fails,
                                 int error) {
    return runWithFailingCalls(
        body, [&](const CallStop& entry) { return fails(static_cast<long>(entry.call.entry.nr)); }, error);
}

SignalledRun runWithFailingCalls(const std::function<int()>& body,
                                 const std::function<bool(const CallStop& entry)>& fails, int error) {
    SignalledRun run;
    // Threads held in a call that was kept from running, whose return is to be the error.
    std::set<pid_t> failing;
    run.waitStatus = runTraced(body, 0, [&](const CallStop& stop) {
        if (stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && fails(stop)) {
            // No system call has the number -1, so the kernel runs nothing.
            setCallRegister(stop.thread, CallRegister::Number, -1);
            failing.insert(stop.thread);
            run.signalled = true;
        } else if (stop.call.op == PTRACE_SYSCALL_INFO_EXIT && failing.erase(stop.thread) != 0) {
            // The kernel returns errors negated: EIO, 5, goes in as -5. The erase above clears the
            // mark, so the thread's next call keeps its own result.
            setCallRegister(stop.thread, CallRegister::Result, -error);
        }
        return true;
    });
    return run;
}

}  // namespace corvane::testing
