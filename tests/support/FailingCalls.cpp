#include "support/FailingCalls.h"

#include <cerrno>
#include <set>
#include <sys/user.h>

namespace corvane::testing {
namespace {

// Sets the system call number of a thread held at a call's entry (-1: none runs, and the call
// returns -ENOSYS), or the result of one held at its return.
void setCallRegister(pid_t thread, bool number, long value) {
#if defined(__x86_64__)
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, thread, nullptr, &registers) != 0) failTracing("ptrace(PTRACE_GETREGS)");
    (number ? registers.orig_rax : registers.rax) = static_cast<unsigned long long>(value);
    if (::ptrace(PTRACE_SETREGS, thread, nullptr, &registers) != 0) failTracing("ptrace(PTRACE_SETREGS)");
#else
    (void)thread, (void)number, (void)value;
    errno = ENOSYS;
    failTracing("making a system call fail on this machine");
#endif
}

}  // namespace

SignalledRun runWithFailingCalls(const std::function<int()>& body, const std::function<bool(long number)>& fails,
                                 int error) {
    SignalledRun run;
    // Threads held in a call that was kept from running, whose return is to be the error.
    std::set<pid_t> failing;
    run.waitStatus = runTraced(body, 0, [&](const CallStop& stop) {
        if (stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && fails(static_cast<long>(stop.call.entry.nr))) {
            setCallRegister(stop.thread, true, -1);
            failing.insert(stop.thread);
            run.signalled = true;
        } else if (stop.call.op == PTRACE_SYSCALL_INFO_EXIT && failing.erase(stop.thread) != 0) {
            setCallRegister(stop.thread, false, -error);
        }
        return true;
    });
    return run;
}

}  // namespace corvane::testing
