// Self-tests of the signal sent to a child in the middle of a save.

#include "support/SignalAtFsync.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// Under nohup, or as a background job of a script, the tests run with these signals ignored, and a
// child would inherit that: it must still take the signal sent to it.
TEST(SignalAtFsyncTest, TheChildTakesTheSignalEvenWhenTheTestsIgnoreIt) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        e2e::TempDir dir;
        const std::string path = dir.write("file", "content").string();
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(signalNumber, &ignore, &previous), 0);
        const SignalledRun run = runSignalledAtFirstFsync(
            [&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ::fsync(fd);
                ::close(fd);
                return 0;
            },
            signalNumber);
        ::sigaction(signalNumber, &previous, nullptr);

        EXPECT_TRUE(run.signalled);
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == signalNumber) << run.waitStatus;
    }
}

}  // namespace
}  // namespace corvane::testing
