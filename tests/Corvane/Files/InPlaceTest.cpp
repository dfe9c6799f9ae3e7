#include "Corvane/Files/InPlace.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Output.h"
#include "Corvane/Files/Resolve.h"
#include "support/FailingCalls.h"
#include "support/FailureText.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// A file that grows where the disk has no room keeps its old text: the room is taken before any
// of the new text goes in.
TEST(InPlaceTest, AWriteInPlaceThatFindsNoRoomKeepsTheOldText) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const auto full = dir / "full";
    std::filesystem::create_directory(full);
    const std::string found = corvane::testing::textFromChild([&] {
        if (!corvane::testing::enterPrivateMountNamespace() ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount");
        const auto file = dir.write("full/file", R"("old")");
        corvane::testing::fillUp(full / "filler");
        FileDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        const std::string failure = corvane::testing::failureOf(
            [&] { writeInPlace(descriptor.get(), "\"" + std::string(6000, 'n') + "\"", file.string()); });
        return failure + "\n" + e2e::readFileBytes(file);
    });
    EXPECT_EQ(found, (full / "file").string() + ": write: No space left on device\n" + R"("old")");
}

// A kill can cut a write of more than a page between its pages. The file then holds the old text,
// the new one, or (while the first byte is blanked) nothing a reader takes, never the start of one
// text before the rest of the other. On tmpfs, where the cut is most often seen, when there is one.
TEST(InPlaceTest, AWriteInPlaceOfMoreThanAPageKilledMidwayNeverMixesTwoTexts) {
    const std::filesystem::path shared = "/dev/shm";
    std::error_code error;
    const e2e::TempDir dir(std::filesystem::is_directory(shared, error) ? (shared / "corvane-test").string()
                                                                        : "corvane-test");
    const std::string path = (dir / "file").string();
    const std::array<std::string, 2> texts = {"\"" + std::string(16000, 'a') + "\"",
                                              "\"" + std::string(16000, 'b') + "\""};
    {
        FileDescriptor descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        writeInPlace(descriptor.get(), texts[0], path);
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 2000);
    for (int round = 0; round < 100; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            for (unsigned long i = 0;; ++i) writeInPlace(fd, texts[i % 2], path);
        }
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string text = e2e::readFileBytes(path);
        if (!text.starts_with('"')) continue;  // blanked: refused, never misread
        text.erase(text.find_last_not_of(' ') + 1);
        ASSERT_TRUE(text == texts[0] || text == texts[1]) << "seed " << seed << ", round " << round;
    }
}

// What a child reports that writes fresh in place over the file at path, opened for writing
// only, while fails picks which of its system calls fail with EIO: the failure's text, a line
// feed, and then what the file holds. The child has no override of file permissions: a file it
// may not read stays so, even for root.
std::string afterAFailingWriteInPlace(const std::string& path, const std::string& fresh,
                                      const std::function<bool(long number)>& fails) {
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0) return "cannot make a pipe";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const corvane::testing::SignalledRun run = corvane::testing::runWithFailingCalls(
        [&] {
            if (!corvane::testing::dropFileOverrides()) return 1;
            const std::string failure = corvane::testing::failureOf([&] { writeInPlace(fd, fresh, path); });
            return ::write(results[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size()) ? 0 : 1;
        },
        fails, EIO);
    ::close(fd);
    ::close(results[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(results[0]);
    EXPECT_TRUE(run.signalled) << "no call was made to fail";
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
    return text + "\n" + e2e::readFileBytes(path);
}

// A write in place that fails once the new text goes over the old (a flush or the cut fails, as
// on a failing disk) puts the old text back before it reports the failure, so that a failed save
// leaves what it replaced: the bot then handles again, after a restart, the events whose token it
// could not save. Where putting it back fails too, or the old text could not be read to be put
// back, the failure says so.
TEST(InPlaceTest, AWriteInPlaceThatFailsAfterTheNewTextIsWrittenPutsTheOldTextBack) {
    if (!corvane::testing::callRegistersKnown) GTEST_SKIP() << "no known registers on this machine to fail a call with";
    e2e::TempDir dir;
    const std::string path = (dir / "file").string();
    const std::string shorter = R"("new")";
    const std::string longer = R"("the-old-and-longer-token")";
    const std::string overAPage = "\"" + std::string(5000, 'o') + "\"";
    const std::string ioError = ": Input/output error";
    struct Case {
        std::string name;
        std::string old;
        std::string fresh;
        long call;             // the system call that fails
        int which;             // the how many-th of its kind
        bool laterWritesFail;  // every pwrite after it fails too
        std::string failure;   // after the path
        std::string left;      // what the file then holds
        mode_t mode = 0600;
    };
    const std::vector<Case> cases = {
        {"the flush of a shorter text", longer, shorter, SYS_fsync, 1, false, "fsync" + ioError, longer},
        {"the cut of a shorter text", longer, shorter, SYS_ftruncate, 1, false, "truncate" + ioError, longer},
        // The first flush is the room's, taken before anything is overwritten.
        {"the flush of a longer text", shorter, longer, SYS_fsync, 2, false, "fsync" + ioError, shorter},
        // The first byte blanked and flushed, the rest written and flushed, then the last flush.
        {"the last flush over an old text over a page", overAPage, shorter, SYS_fsync, 3, false, "fsync" + ioError,
         overAPage},
        {"the flush, and every write that would put the old text back", longer, shorter, SYS_fsync, 1, true,
         "fsync" + ioError + " (and the old text could not be put back: write" + ioError + ")",
         shorter + std::string(longer.size() - shorter.size(), ' ')},
        {"the flush of a file that may be written but not read", longer, shorter, SYS_fsync, 1, false,
         "fsync" + ioError + " (and the old text could not be put back: read: Permission denied)",
         shorter + std::string(longer.size() - shorter.size(), ' '), 0200},
        // Nothing to read there: only the length is put back.
        {"the flush of an empty file that may not be read", "", shorter, SYS_fsync, 2, false, "fsync" + ioError, "",
         0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("file", c.old);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        int seen = 0;
        bool failed = false;
        const std::string found = afterAFailingWriteInPlace(path, c.fresh, [&](long number) {
            if (number == c.call && ++seen == c.which) return failed = true;
            return failed && c.laterWritesFail && number == SYS_pwrite64;
        });
        EXPECT_EQ(found, path + ": " + c.failure + "\n" + c.left);
    }
}

// Room is reserved in the file that the path was resolved to, or not at all: a link put at its
// name since is refused, never followed, so the file it leads to gets none of the room.
TEST(InPlaceTest, RoomAtAResolvedPathIsNeverReservedThroughALinkPutThereSince) {
    e2e::TempDir dir;
    const std::string path = dir.write("token", R"("token")").string();
    const std::filesystem::path other = dir.write("other", R"("other")");
    const ResolvedPath resolved = resolvePath(path, path);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(other, path);
    struct stat before {};
    ASSERT_EQ(::stat(other.c_str(), &before), 0);
    try {
        reserveRoomAt(resolved, 64 * 1024, path);
        ADD_FAILURE() << "no FileError";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), ELOOP);
        EXPECT_EQ(std::string(e.what()), path + ": open: Too many levels of symbolic links");
    }
    struct stat after {};
    ASSERT_EQ(::stat(other.c_str(), &after), 0);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
}

}  // namespace
}  // namespace corvane
