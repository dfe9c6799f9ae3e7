// Self-tests of the system calls made to fail in a traced child.

#include "support/FailingCalls.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// The picked call gives the error and does nothing: its bytes never reach the file, while the
// calls before and after it run as usual.
TEST(FailingCallsTest, APickedCallReturnsTheErrorWithoutRunning) {
    if (!callRegistersKnown) GTEST_SKIP() << "no known registers on this machine to fail a call with";
    e2e::TempDir dir;
    const std::string path = (dir / "file").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int writes = 0;
    const SignalledRun run = runWithFailingCalls(
        [&] {
            const bool first = ::write(fd, "a", 1) == 1;
            const bool second = ::write(fd, "b", 1) == -1 && errno == EIO;
            const bool third = ::write(fd, "c", 1) == 1;
            return first && second && third ? 0 : 1;
        },
        [&](long number) { return number == SYS_write && ++writes == 2; }, EIO);
    ::close(fd);
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
    EXPECT_EQ(e2e::readFileBytes(path), "ac");
}

}  // namespace
}  // namespace corvane::testing
