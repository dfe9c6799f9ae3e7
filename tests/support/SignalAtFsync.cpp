#include "support/SignalAtFsync.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

bool entersFsync(pid_t thread) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) <= 0) fail("ptrace(PTRACE_GET_SYSCALL_INFO)");
    return info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_fsync;
}

}  // namespace

SignalledRun runSignalledAtFirstFsync(const std::function<int()>& body, int signalNumber) {
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        // Both may be ignored by the test runner (nohup ignores SIGHUP), and children inherit that.
        ::signal(signalNumber, SIG_DFL);
        ::signal(SIGALRM, SIG_DFL);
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
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) fail("waitpid for the child's first stop");
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL) != 0) {
        ::kill(child, SIGKILL);
        fail("ptrace(PTRACE_SETOPTIONS)");
    }
    SignalledRun run;
    // Threads whose first stop (a SIGSTOP of the tracing itself, not one to deliver) has passed.
    std::set<pid_t> started{child};
    pid_t thread = child;
    int deliver = 0;
    for (;;) {
        // Once the signal is out, system calls need no more stops.
        if (thread > 0) ::ptrace(run.signalled ? PTRACE_CONT : PTRACE_SYSCALL, thread, nullptr, deliver);
        deliver = 0;
        do {
            thread = ::waitpid(-1, &status, __WALL);
        } while (thread < 0 && errno == EINTR);
        if (thread < 0) fail("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == child) {
                run.waitStatus = status;
                return run;
            }
            thread = -1;  // a thread has ended: nothing to resume
            continue;
        }
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            if (!run.signalled && entersFsync(thread)) {
                ::kill(child, signalNumber);
                run.signalled = true;
            }
        } else if (status >> 16 != 0) {
            // An event stop (a new thread): nothing to deliver.
        } else if (stop == SIGSTOP && started.insert(thread).second) {
            // A new thread's first stop.
        } else {
            deliver = stop;
        }
    }
}

}  // namespace corvane::testing
