// The interrupt watch: a terminal's interrupt or a termination request reaches it only when the
// process does not ignore that signal.

#include "Corvane/InterruptWatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

// A process started with a signal ignored (SIGINT for a background job of a shell without job
// control, SIGHUP under nohup) must not be stopped by it: the watch leaves it ignored and wakes
// only when notified.
TEST(InterruptWatchTest, TakesEachSignalUnlessTheProcessIgnoresIt) {
    struct Case {
        const char* name;
        int signalNumber;
        void (*disposition)(int);
        int expected;  // what the wait gives: the signal, or 0 for the notification
    };
    const Case cases[] = {
        {"interrupt", SIGINT, SIG_DFL, SIGINT},
        {"ignored interrupt", SIGINT, SIG_IGN, 0},
        {"termination", SIGTERM, SIG_DFL, SIGTERM},
        {"ignored termination", SIGTERM, SIG_IGN, 0},
        {"hang-up", SIGHUP, SIG_DFL, SIGHUP},
        {"hang-up under nohup", SIGHUP, SIG_IGN, 0},
        {"a fault signal that a process sent", SIGSEGV, SIG_DFL, SIGSEGV},
        {"an abort that a process sent", SIGABRT, SIG_DFL, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction wanted {}, previous {};
        wanted.sa_handler = c.disposition;
        ASSERT_EQ(::sigaction(c.signalNumber, &wanted, &previous), 0);
        {
            InterruptWatch watch;
            ::kill(::getpid(), c.signalNumber);
            watch.notify();
            EXPECT_EQ(watch.wait(), c.expected);
        }
        // Still ignored once the watch is gone: the test lives on.
        if (c.disposition == SIG_IGN) ::kill(::getpid(), c.signalNumber);
        ::sigaction(c.signalNumber, &previous, nullptr);
    }
}

// A fault signal whose origin is the kernel (one it tells of without forcing it, as a memory error
// that a page's user may act on later) is no request to stop: it ends the process at once by its
// default action, as it would without the watch.
TEST(InterruptWatchTest, AFaultSignalFromTheKernelEndsTheProcessAtOnce) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGBUS, SIG_DFL);
        InterruptWatch watch;
        // Only the kernel gives a positive code to another process; a process may give one to itself.
        siginfo_t info{};
        info.si_signo = SIGBUS;
        info.si_code = BUS_MCEERR_AO;
        if (::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGBUS, &info) != 0) ::_exit(2);
        ::_exit(watch.wait() == SIGBUS ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << "status " << status;
}

}  // namespace
}  // namespace corvane
