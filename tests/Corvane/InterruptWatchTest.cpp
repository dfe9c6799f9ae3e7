// The interrupt watch: an interrupt reaches it only when the process does not ignore SIGINT.

#include "Corvane/InterruptWatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace corvane {
namespace {

// A process started with SIGINT ignored (a background job of a shell without job control) must
// not be stopped by one: the watch leaves it ignored and wakes only when notified.
TEST(InterruptWatchTest, TakesAnInterruptUnlessTheProcessIgnoresIt) {
    struct Case {
        const char* name;
        void (*disposition)(int);
        InterruptWatch::Woken expected;
    };
    const Case cases[] = {
        {"default action", SIG_DFL, InterruptWatch::Woken::Interrupt},
        {"ignored", SIG_IGN, InterruptWatch::Woken::Notified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction wanted {}, previous {};
        wanted.sa_handler = c.disposition;
        ASSERT_EQ(::sigaction(SIGINT, &wanted, &previous), 0);
        {
            InterruptWatch watch;
            ::kill(::getpid(), SIGINT);
            watch.notify();
            EXPECT_EQ(watch.wait(), c.expected);
            if (c.disposition == SIG_IGN) {
                // Still ignored once the watch lets interrupts through: the test lives on.
                watch.endAtNextInterrupt();
                ::kill(::getpid(), SIGINT);
            }
        }
        ::sigaction(SIGINT, &previous, nullptr);
    }
}

}  // namespace
}  // namespace corvane
