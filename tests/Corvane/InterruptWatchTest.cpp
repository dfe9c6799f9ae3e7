// The interrupt watch: a terminal's interrupt or a termination request reaches it only when the
// process does not ignore that signal.

#include "Corvane/InterruptWatch.h"

#include <gtest/gtest.h>

#include <csignal>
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
            watch.endAtNextInterrupt();
        }
        // Still ignored once the watch is gone: the test lives on.
        if (c.disposition == SIG_IGN) ::kill(::getpid(), c.signalNumber);
        ::sigaction(c.signalNumber, &previous, nullptr);
    }
}

}  // namespace
}  // namespace corvane
