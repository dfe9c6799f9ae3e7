#include "support/TracedChild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <vector>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// Where a traced thread held at a system call stop is: the entry of one, or its return.
__ptrace_syscall_info syscallInfo(pid_t thread) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) <= 0)
        failTracing("ptrace(PTRACE_GET_SYSCALL_INFO)");
    return info;
}

// What a tracer does after a stop at a system call.
enum class AfterCall {
    KeepStopping,  // resume the thread, and stop again at system calls
    RunFreely,     // resume it, and stop at no system call from now on
    Hold,          // leave it held there for good, and let the other threads run freely
    HoldAWhile,    // leave it held there, and go on stopping the other threads
    ReleaseHeld,   // resume those held a while, leave this one held for good, and run freely
};

int runTracedThen(const std::function<int()>& body, int sentSignal,
                  const std::function<AfterCall(const CallStop&)>& atCall);

}  // namespace

void failTracing(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void setCallRegister(pid_t thread, CallRegister which, long value) {
#if defined(__x86_64__)
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, thread, nullptr, &registers) != 0) failTracing("ptrace(PTRACE_GETREGS)");
    unsigned long long& changed = which == CallRegister::Number  ? registers.orig_rax
                                  : which == CallRegister::Count ? registers.rdx
                                                                 : registers.rax;
    changed = static_cast<unsigned long long>(value);
    if (::ptrace(PTRACE_SETREGS, thread, nullptr, &registers) != 0) failTracing("ptrace(PTRACE_SETREGS)");
#else
    (void)thread, (void)which, (void)value;
    errno = ENOSYS;
    failTracing("changing a system call on this machine");
#endif
}

int runTraced(const std::function<int()>& body, int sentSignal, const std::function<bool(const CallStop&)>& atCall) {
    return runTracedThen(body, sentSignal, [&](const CallStop& stop) {
        return atCall(stop) ? AfterCall::KeepStopping : AfterCall::RunFreely;
    });
}

namespace {

int runTracedThen(const std::function<int()>& body, int sentSignal,
                  const std::function<AfterCall(const CallStop&)>& atCall) {
    const pid_t child = ::fork();
    if (child < 0) failTracing("fork");
    if (child == 0) {
        // Both may be ignored by the test runner (nohup ignores SIGHUP), and children inherit that.
        if (sentSignal != 0) ::signal(sentSignal, SIG_DFL);
        ::signal(SIGALRM, SIG_DFL);
        // A quit sent (SIGQUIT) would otherwise leave a core file in the working directory.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::alarm(60);
        int code = 2;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) failTracing("waitpid for the child's first stop");
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
        ::kill(child, SIGKILL);
        failTracing("ptrace(PTRACE_SETOPTIONS)");
    }
    bool stopping = true;
    // Threads whose first stop (a SIGSTOP of the tracing itself, not one to deliver) has passed.
    std::set<pid_t> started{child};
    pid_t thread = child;
    std::vector<pid_t> held;  // held a while
    int deliver = 0;
    for (;;) {
        if (thread > 0) ::ptrace(stopping ? PTRACE_SYSCALL : PTRACE_CONT, thread, nullptr, deliver);
        deliver = 0;
        do {
            thread = ::waitpid(-1, &status, __WALL);
        } while (thread < 0 && errno == EINTR);
        if (thread < 0) failTracing("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == child) return status;
            thread = -1;  // a thread has ended: nothing to resume
            continue;
        }
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            if (!stopping) continue;
            const AfterCall after = atCall(CallStop{child, thread, syscallInfo(thread)});
            if (after == AfterCall::ReleaseHeld) {
                for (pid_t other : held) ::ptrace(PTRACE_CONT, other, nullptr, 0);
                held.clear();
            }
            stopping = after == AfterCall::KeepStopping || after == AfterCall::HoldAWhile;
            if (after == AfterCall::HoldAWhile) held.push_back(thread);
            if (after != AfterCall::KeepStopping && after != AfterCall::RunFreely) thread = -1;  // not resumed now
        } else if (status >> 16 != 0) {
            // An event stop (a new thread): nothing to deliver.
        } else if (stop == SIGSTOP && started.insert(thread).second) {
            // A new thread's first stop.
        } else {
            deliver = stop;
        }
    }
}

// act at the first stop that stopsAt accepts, and then after with the thread held there.
SignalledRun runActingAtFirstCallThen(const std::function<int()>& body, int sentSignal,
                                      const std::function<bool(const CallStop&)>& stopsAt,
                                      const std::function<void(pid_t child)>& act, AfterCall after) {
    SignalledRun run;
    run.waitStatus = runTracedThen(body, sentSignal, [&](const CallStop& stop) {
        if (!stopsAt(stop)) return AfterCall::KeepStopping;
        act(stop.child);
        run.signalled = true;
        return after;
    });
    return run;
}

}  // namespace

SignalledRun runActingAtFirstCall(const std::function<int()>& body, int sentSignal,
                                  const std::function<bool(const CallStop&)>& stopsAt,
                                  const std::function<void(pid_t child)>& act) {
    return runActingAtFirstCallThen(body, sentSignal, stopsAt, act, AfterCall::RunFreely);
}

int runTracedHolding(const std::function<int()>& body, int sentSignal,
                     const std::function<AtCall(const CallStop&)>& atCall) {
    return runTracedThen(body, sentSignal, [&](const CallStop& stop) {
        switch (atCall(stop)) {
            case AtCall::Hold: return AfterCall::HoldAWhile;
            case AtCall::ReleaseHeld: return AfterCall::ReleaseHeld;
            default: return AfterCall::KeepStopping;
        }
    });
}

SignalledRun runHoldingAtFirstCall(const std::function<int()>& body, int sentSignal,
                                   const std::function<bool(const CallStop&)>& stopsAt,
                                   const std::function<void(pid_t child)>& act) {
    return runActingAtFirstCallThen(body, sentSignal, stopsAt, act, AfterCall::Hold);
}

}  // namespace corvane::testing
