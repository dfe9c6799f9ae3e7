#pragma once
// Runs a piece of a test in a child process traced with ptrace(2), with every thread it starts,
// and shows the tracer each stop of those threads at a system call, where it may act on the call
// or on the child while the thread is held there: the ground of the helpers that send a signal,
// kill or make a call fail at a chosen step of a save (SignalAtFsync.h, KillAfterCall.h,
// FailingCalls.h), and that cut a long write short.

#include <functional>
#include <string>
#include <sys/ptrace.h>
#include <sys/types.h>

namespace corvane::testing {

struct SignalledRun {
    int waitStatus = 0;      // of the child, as waitpid gives it
    bool signalled = false;  // whether a thread of the child reached the call, and it was acted on
};

// A thread of the traced child held at a system call: at its entry, or at its return.
struct CallStop {
    pid_t child;   // the traced child process
    pid_t thread;  // the thread held there
    __ptrace_syscall_info call;
};

// Runs body in a child process, which then exits with body's result (2 when it throws), traced with
// every thread it starts, and calls atCall, in this process, at each stop of a thread of the child
// at a system call, while it is held there; atCall gives whether to go on stopping at system calls
// (false: the child runs freely from then on). The child starts with sentSignal (when not 0) and
// SIGALRM at their default dispositions, even when this process ignores them, and makes no core
// dump; body may change that.
// Signals that reach the child are delivered as usual. body may exec a program, which stays traced
// (the exec sends it no SIGTRAP). A child still running after a minute is ended by SIGALRM, an
// exec's too. The child's wait status. Throws std::runtime_error when the child cannot be started
// or traced.
int runTraced(const std::function<int()>& body, int sentSignal, const std::function<bool(const CallStop&)>& atCall);

// runTraced, calling act once (with the child's process id), at the first stop that stopsAt accepts;
// signalled then tells whether it came. No more stops are made after it.
SignalledRun runActingAtFirstCall(const std::function<int()>& body, int sentSignal,
                                  const std::function<bool(const CallStop&)>& stopsAt,
                                  const std::function<void(pid_t child)>& act);

// runActingAtFirstCall, leaving the thread that made the call held there for good (it is never
// resumed) while the child's other threads run on freely: for what they do while that thread
// cannot move on (end the process by a signal, say). The child then ends only by its other
// threads; the minute's SIGALRM reaches them too.
SignalledRun runHoldingAtFirstCall(const std::function<int()>& body, int sentSignal,
                                   const std::function<bool(const CallStop&)>& stopsAt,
                                   const std::function<void(pid_t child)>& act);

// What runTracedHolding does with a thread held at a system call.
enum class AtCall {
    Resume,       // resumes it, and goes on stopping at system calls
    Hold,         // leaves it held while the other threads go on, until a later stop releases it
    ReleaseHeld,  // resumes the threads held so far and leaves this one held for good; no more stops
};

// runTraced, where atCall may hold threads while the others go on, until one of them reaches a
// chosen step: for a race between threads, decided at the exact calls (a thread about to take a
// signal held until another has passed the point where it must look for that signal).
int runTracedHolding(const std::function<int()>& body, int sentSignal,
                     const std::function<AtCall(const CallStop&)>& atCall);

// Throws std::runtime_error: what failed, with the description of errno.
[[noreturn]] void failTracing(const std::string& what);

// Whether setCallRegister knows this machine's registers (only x86-64's): where it does not, the
// helpers that change a call (FailingCalls.h, runKilledInLongWrite) cannot work, and their tests
// are skipped.
#if defined(__x86_64__)
inline constexpr bool callRegistersKnown = true;
#else
inline constexpr bool callRegistersKnown = false;
#endif

// A register of a thread held at a system call that a tracer may change.
enum class CallRegister {
    Number,  // at the call's entry: the call that runs (-1: none, and it returns -ENOSYS)
    Count,   // at the call's entry: its third argument, the count of a write
    Result,  // at the call's return: what it returns (-errno for a failure)
};

// Sets that register of the thread to value. Throws std::runtime_error when ptrace fails, and on a
// machine whose registers this does not know (callRegistersKnown).
void setCallRegister(pid_t thread, CallRegister which, long value);

}  // namespace corvane::testing
