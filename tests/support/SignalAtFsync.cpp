#include "support/SignalAtFsync.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// Where a traced thread held at a system call stop is: the entry of one, or its return.
__ptrace_syscall_info callStop(pid_t thread) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) <= 0) fail("ptrace(PTRACE_GET_SYSCALL_INFO)");
    return info;
}

// The text at address in the thread's memory, up to its NUL; read a page at most at a time, so
// that the read never runs into an unmapped page past it.
std::string textAt(pid_t thread, std::uint64_t address) {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::string text;
    while (text.size() < PATH_MAX) {
        std::string piece(page - address % page, '\0');
        iovec local{piece.data(), piece.size()};
        iovec remote{reinterpret_cast<void*>(address), piece.size()};
        if (::process_vm_readv(thread, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece.size())) fail("process_vm_readv");
        const std::size_t end = piece.find('\0');
        text += piece.substr(0, end);
        if (end != std::string::npos) break;
        address += piece.size();
    }
    return text;
}

// Runs body in a traced child and calls act once, while the first thread held at a system call
// stop (an entry or a return) that stopsAt accepts is held there. The child takes sentSignal (when not 0), the signal act
// sends it, at its default disposition.
SignalledRun runActingAtFirstCall(const std::function<int()>& body, int sentSignal,
                                  const std::function<bool(pid_t thread, const __ptrace_syscall_info& call)>& stopsAt,
                                  const std::function<void(pid_t child)>& act) {
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        // Both may be ignored by the test runner (nohup ignores SIGHUP), and children inherit that.
        if (sentSignal != 0) ::signal(sentSignal, SIG_DFL);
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
        // Once act has run, system calls need no more stops.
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
            if (!run.signalled) {
                if (stopsAt(thread, callStop(thread))) {
                    act(child);
                    run.signalled = true;
                }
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

}  // namespace

SignalledRun runSignalledAtFirstFsync(const std::function<int()>& body, int signalNumber) {
    return runActingAtFirstCall(
        body, signalNumber,
        [](pid_t, const __ptrace_syscall_info& call) {
            return call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_fsync;
        },
        [&](pid_t child) { ::kill(child, signalNumber); });
}

SignalledRun runActingAtFirstOpen(const std::function<int()>& body, const std::string& path,
                                  const std::function<void()>& act) {
    return runActingAtFirstCall(
        body, 0,
        [&](pid_t thread, const __ptrace_syscall_info& call) {
            return call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_openat &&
                   textAt(thread, call.entry.args[1]) == path;
        },
        [&](pid_t) { act(); });
}

SignalledRun runKilledAfterCall(const std::function<int()>& body, int count) {
    int returned = 0;
    return runActingAtFirstCall(
        body, 0,
        [&](pid_t, const __ptrace_syscall_info& call) {
            return call.op == PTRACE_SYSCALL_INFO_EXIT && ++returned == count;
        },
        [](pid_t child) { ::kill(child, SIGKILL); });
}

}  // namespace corvane::testing
