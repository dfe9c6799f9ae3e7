// Self-tests of the long write cut short in a traced child.

#include "support/KillAfterCall.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// The picked write of more than a page stops where the page it starts in ends, whether it writes
// at the file's position or at an offset of its own, and the child is killed right after it;
// shorter writes are not counted.
TEST(KillAfterCallTest, ALongWriteIsCutAtTheEndOfThePageWhereItStarts) {
    if (!callRegistersKnown) GTEST_SKIP() << "no known registers on this machine to cut a write with";
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::string shortText(10, 'a');
    const std::string first(2 * page + 100, 'b');
    const std::string second(2 * page + 100, 'c');
    const off_t offset = static_cast<off_t>(page + 100);
    struct Case {
        int which;
        bool killed;
        std::string left;
    };
    const std::vector<Case> cases = {
        {1, true, shortText + first.substr(0, page - shortText.size())},
        {2, true,
         shortText + first.substr(0, page + 100 - shortText.size()) + second.substr(0, page - 100) +
             first.substr(2 * page - shortText.size())},
        {3, false, shortText + first.substr(0, page + 100 - shortText.size()) + second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        e2e::TempDir dir;
        const std::string path = (dir / "file").string();
        const SignalledRun run = runKilledInLongWrite(
            [&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const auto whole = [](ssize_t n, const std::string& text) {
                    return n == static_cast<ssize_t>(text.size());
                };
                const bool written = whole(::write(fd, shortText.data(), shortText.size()), shortText) &&
                                     whole(::write(fd, first.data(), first.size()), first) &&
                                     whole(::pwrite(fd, second.data(), second.size(), offset), second);
                return written ? 0 : 1;
            },
            c.which);
        EXPECT_EQ(run.signalled, c.killed);
        if (c.killed)
            EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGKILL) << run.waitStatus;
        else
            EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        EXPECT_EQ(e2e::readFileBytes(path), c.left);
    }
}

}  // namespace
}  // namespace corvane::testing
