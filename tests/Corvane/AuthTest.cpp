#include "Corvane/Auth.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "Corvane/Show.h"
#include "support/FailingCalls.h"
#include "support/FailureText.h"
#include "support/InChild.h"
#include "support/KillAfterCall.h"
#include "support/LinkCases.h"
#include "support/LockedDirectory.h"
#include "support/LoopbackTcp.h"
#include "support/SignalAtFsync.h"
#include "support/SwappedDirectory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <functional>
#include <optional>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::auth {
namespace {

using matrixapi::testing::CapturedLog;
using matrixapi::testing::FakeTransport;
using matrixapi::testing::jsonResponse;

Credentials credentials(std::string user, std::string server, std::string token) {
    return Credentials{Username{std::move(user)}, HomeServer{std::move(server)}, AccessToken{std::move(token)}};
}

std::string decodeFailure(std::string_view text) {
    try {
        decodeCredentials(text);
    } catch (const json::JsonDecodeError& e) {
        return e.what();
    }
    return "<decoded>";
}

// Access tokens that no bearer token holds, each with "syt_secret" in it: control characters
// (those that would end the header among them), a space, DEL and non-ASCII.
const std::vector<std::string> unsendableTokens = {
    "syt_secret\r\nX-Evil: 1", "syt_secret\n", "syt_secret\r", std::string("syt_secret\0", 11),
    "syt_secret\x1b[2J", "syt\tsyt_secret", "syt_secret more", "syt_secret\x7F", "syt_secr\xC3\xA9t",
    "syt_secret\xC2\x85",
};

const std::string unsendableTokenFailure =
    "Error in $['access_token']: the access token holds a character that no bearer token holds "
    "(only visible ASCII without spaces can be sent)";

// One byte over the bound, with "syt_secret" in it.
const std::string overlongToken = "syt_secret" + std::string(tokenByteLimit - 9, 'x');

const std::string overlongTokenFailure =
    "Error in $['access_token']: the access token is longer than 16384 bytes, more than a request can carry";

std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Credentials ---------------------------------------------------------------------------

TEST(CredentialsTest, ExactBytesInAscendingKeyOrder) {
    EXPECT_EQ(credentialsToEncoding(credentials("bot", "example.org:8448", "syt_abc")),
              R"({"access_token":"syt_abc","home_server":"example.org:8448","username":"bot"})");
    EXPECT_EQ(credentialsToEncoding(credentials("", "", "")), R"({"access_token":"","home_server":"","username":""})");
}

TEST(CredentialsTest, AwkwardTextsRoundTrip) {
    // DEL and the C1 controls are escaped too, since a terminal may show the file.
    const Credentials awkward = credentials("q\"b\\\xC3\xA9\x7F\xC2\x9B", "h\x01\t\n", "t\"\\/~");
    const std::string bytes = credentialsToEncoding(awkward);
    EXPECT_EQ(bytes, "{\"access_token\":\"t\\\"\\\\/~\",\"home_server\":\"h\\u0001\\t\\n\",\"username\":\"q\\\"b\\\\\xC3\xA9\\u007f\\u009b\"}");
    EXPECT_EQ(decodeCredentials(bytes), awkward);
    EXPECT_EQ(decodeCredentials(R"({"access_token":"t","home_server":"","username":""})"), credentials("", "", "t"));
}

TEST(CredentialsTest, ReadingIsLenientAboutOrderExtrasAndWhiteSpace) {
    EXPECT_EQ(decodeCredentials(" {\"username\":\"u\",\"x\":[1],\"tag\":\"Credentials\",\"access_token\":\"t\","
                                "\"home_server\":\"h\"}\n"),
              credentials("u", "h", "t"));
    EXPECT_EQ(decodeCredentials(R"({"username":"first","home_server":"h","access_token":"t","username":"second"})"),
              credentials("first", "h", "t"));
}

TEST(CredentialsTest, ReadingFailures) {
    const std::string prefix = "parsing Corvane.Auth.Credentials(Credentials) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
        {"\"s\"", "Error in $: " + prefix + "expected Object, but encountered String"},
        {"1", "Error in $: " + prefix + "expected Object, but encountered Number"},
        {"true", "Error in $: " + prefix + "expected Object, but encountered Boolean"},
        {"null", "Error in $: " + prefix + "expected Object, but encountered Null"},
        {"{}", "Error in $: " + prefix + "key \"username\" not found"},
        {R"({"home_server":"h"})", "Error in $: " + prefix + "key \"username\" not found"},
        {R"({"Username":"u","home_server":"h","access_token":"t"})", "Error in $: " + prefix + "key \"username\" not found"},
        {R"({"username":1,"home_server":"h"})",
         "Error in $.username: parsing Text failed, expected String, but encountered Number"},
        {R"({"username":"u","homeServer":"h","access_token":"t"})",
         "Error in $: " + prefix + "key \"home_server\" not found"},
        {R"({"username":"u","home_server":"h","access_token":null})",
         "Error in $['access_token']: parsing Text failed, expected String, but encountered Null"},
        // "Bearer " alone carries no token.
        {R"({"username":"u","home_server":"h","access_token":""})",
         "Error in $['access_token']: the access token is empty"},
        {R"({"Credentials":{"username":"u","home_server":"h","access_token":"t"}})",
         "Error in $: " + prefix + "key \"username\" not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeFailure(c.input), c.text) << c.input;
    e2e::TempDir dir;
    std::vector<std::pair<std::string, std::string>> refusedTokens;  // token, failure
    for (const std::string& token : unsendableTokens) refusedTokens.emplace_back(token, unsendableTokenFailure);
    refusedTokens.emplace_back(overlongToken, overlongTokenFailure);
    for (const auto& [token, failure] : refusedTokens) {
        const std::string bytes = credentialsToEncoding(credentials("u", "h", token));
        SCOPED_TRACE(bytes.substr(0, 80));
        EXPECT_EQ(decodeFailure(bytes), failure);
        // The same from the file, the road every command takes.
        const std::string path = dir.write("creds.json", bytes);
        try {
            readCredentialsFile(path);
            ADD_FAILURE() << "read";
        } catch (const json::JsonDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), failure);
        }
    }
    // A save in place of a text over a page blanks its first byte first and writes it last; cut
    // in between, the file says what happened and what to do, whatever the rest holds.
    struct CutShort {
        std::string name;
        std::string rest;  // what follows the blank
    };
    const std::vector<CutShort> cutShort = {
        {"whole credentials", credentialsToEncoding(credentials("u", "h", "t"))},
        // The UTF-8 check, had it come first, would have refused the file without saying why.
        {"a text cut inside a character", "\xA9\",\"home_server\":\"h\",\"username\":\"u\"}"},
        // Written through a link over a large file: the bound on what is read comes after the mark.
        {"an old file's tail past the bound", std::string(textFileByteLimit + 1, ' ')},
    };
    for (const CutShort& c : cutShort) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("creds.json", std::string(1, '\0') + c.rest);
        try {
            readCredentialsFile(path);
            ADD_FAILURE() << "read";
        } catch (const json::JsonDecodeError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error in $: a save into the credentials file was cut short, which leaves its first byte "
                      "blank; log in again (auth) to write it anew");
        } catch (const FileError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    const Credentials longest = credentials("u", "h", std::string(tokenByteLimit, 't'));
    EXPECT_TRUE(readCredentialsFile(dir.write("creds.json", credentialsToEncoding(longest))) == longest);
    // The first byte is read alone, for the mark: the bound named is still the whole file's.
    const std::string overlong = dir.write("creds.json", std::string(textFileByteLimit + 1, ' '));
    EXPECT_EQ(corvane::testing::failureOf([&] { readCredentialsFile(overlong); }),
              overlong + ": read: longer than 1048576 bytes");
    // Not one JSON value: the reader's own failure, at the document.
    for (const char* bad : {"", "  ", "{", R"({"username":"u","home_server":"h","access_token":"t"} {})"})
        EXPECT_TRUE(decodeFailure(bad).starts_with("Error in $: ")) << bad;
}

TEST(CredentialsTest, RenderingHidesTheToken) {
    const Credentials c = credentials("bot", "h", "syt_secret");
    EXPECT_EQ(showCredentials(0, c),
              "Credentials {credentialsUsername = Username {unUsername = \"bot\"}, credentialsHomeServer = HomeServer "
              "{unHomeServer = \"h\"}, credentialsAccessToken = AccessToken {unAccessToken = <REDACTED>}}");
    EXPECT_TRUE(showCredentials(11, c).starts_with("(Credentials {"));
    EXPECT_EQ(show(c), showCredentials(0, c));
}

// ---- The credentials file ----------------------------------------------------------------

TEST(CredentialsFileTest, NewFileHoldsExactlyTheBytesWithMode0600) {
    e2e::TempDir dir;
    const std::string path = dir / "creds.json";
    const Credentials c = credentials("bot", "h", "t");
    writeCredentialsFile(path, c);
    EXPECT_EQ(e2e::readFileBytes(path), credentialsToEncoding(c));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readCredentialsFile(path), c);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"creds.json"});
}

TEST(CredentialsFileTest, ReplacesLongerContentCompletely) {
    e2e::TempDir dir;
    const std::string path = dir.write("creds.json", std::string(4096, 'x'));
    writeCredentialsFile(path, credentials("u", "h", "t"));
    EXPECT_EQ(e2e::readFileBytes(path), credentialsToEncoding(credentials("u", "h", "t")));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"creds.json"});
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(CredentialsFileTest, ARegularFileEndsWithMode0600HoweverItIsReached) {
    e2e::TempDir dir;
    const Credentials c = credentials("u", "h", "t");
    const std::string replaced = dir.write("open.json", "old");
    ::chmod(replaced.c_str(), 0666);
    const std::string target = dir.write("real.json", "old and longer");
    ::chmod(target.c_str(), 0644);
    const std::string link = dir / "link.json";
    std::filesystem::create_symlink(target, link);

    writeCredentialsFile(replaced, c);
    writeCredentialsFile(link, c);

    EXPECT_EQ(e2e::readFileBytes(replaced), credentialsToEncoding(c));
    EXPECT_EQ(modeOf(replaced), 0600u);
    EXPECT_TRUE(std::filesystem::is_symlink(link));  // written through, never replaced
    EXPECT_EQ(e2e::readFileBytes(target), credentialsToEncoding(c));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_NO_THROW(writeCredentialsFile("/dev/null", c));
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"link.json", "open.json", "real.json"}));
}

// A legal name of 255 bytes leaves no room for a temporary name made from it.
TEST(CredentialsFileTest, TheLongestLegalNameIsWritten) {
    e2e::TempDir dir;
    const std::string path = dir / std::string(255, 'c');
    writeCredentialsFile(path, credentials("u", "h", "t"));
    EXPECT_EQ(e2e::readFileBytes(path), credentialsToEncoding(credentials("u", "h", "t")));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{std::string(255, 'c')});
}

// A termination signal reaches the process in the middle of the save: the writer is stopped where
// it flushes the new file to disk and the signal is sent then. It may end the process only once the
// new file is in place, so no temporary file is left behind. The check of the output, which
// replaces the file by a copy of itself, is cut the same way, and leaves the old content. SIGQUIT,
// SIGUSR1, SIGALRM and a fault signal that another process sent are held back as SIGTERM is.
TEST(CredentialsFileTest, ATerminationSignalDuringTheSaveLeavesNoTemporaryFile) {
    const Credentials written = credentials("u", "h", "t");
    struct Case {
        std::string name;
        bool checkedFirst;  // the output made before the signal can come: only the write is cut
        std::string content;
        int signalNumber = SIGTERM;
    };
    const std::vector<Case> cases = {{"during the check", false, "old"},
                                     {"during the write", true, credentialsToEncoding(written)},
                                     {"a quit during the write", true, credentialsToEncoding(written), SIGQUIT},
                                     {"a user's signal during the write", true, credentialsToEncoding(written), SIGUSR1},
                                     {"an alarm during the write", true, credentialsToEncoding(written), SIGALRM},
                                     {"a sent abort during the write", true, credentialsToEncoding(written), SIGABRT},
                                     {"a sent segmentation fault during the check", false, "old", SIGSEGV}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        const std::string path = dir.write("creds.json", "old");
        std::optional<CredentialsOutput> output;
        if (c.checkedFirst) output.emplace(path);
        const corvane::testing::SignalledRun run = corvane::testing::runSignalledAtFirstFsync(
            [&] {
                if (!output) output.emplace(path);
                output->write(written);
                return 0;
            },
            c.signalNumber);
        EXPECT_TRUE(run.signalled) << "the writer ended without flushing a file";
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signalNumber) << run.waitStatus;
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"creds.json"});
        EXPECT_EQ(e2e::readFileBytes(path), c.content);
    }
}

// The output is checked before anything is written, so the failure comes before the log-in.
TEST(CredentialsFileTest, AnOutputThatCannotTakeTheCredentialsFailsWhenItIsOpened) {
    e2e::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    for (const std::string& path : {(dir / "sub").string(), (dir / "missing" / "creds.json").string(), std::string()}) {
        try {
            CredentialsOutput output(path);
            ADD_FAILURE() << "opened: " << path;
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), path);
            EXPECT_TRUE(std::string(e.what()).starts_with(path + ": ")) << e.what();
        }
    }
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    EXPECT_THROW(readCredentialsFile(dir / "absent.json"), FileError);
}

// Once the log-in has made the session, every failure to put the credentials where they go says
// so, whatever failed (the write into a device, the rename over a name that another put a
// directory at meanwhile), and with errno 0, so that no reader done with a result is taken for it.
TEST(CredentialsFileTest, EveryFailureOfTheWriteSaysTheSessionWasMade) {
    e2e::TempDir dir;
    const std::string replaced = dir.write("creds.json", "old");
    struct Case {
        std::string path;
        std::function<void()> meanwhile;  // during the log-in
        std::string failure;              // after the path
    };
    const std::vector<Case> cases = {
        {"/dev/full", [] {}, ": write: No space left on device"},
        {replaced,
         [&] {
             std::filesystem::remove(replaced);
             std::filesystem::create_directory(replaced);
         },
         ": rename: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CredentialsOutput output(c.path);
        c.meanwhile();
        try {
            output.write(credentials("u", "h", "t"));
            ADD_FAILURE() << "written";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), c.path + c.failure +
                                                 ": the session was made on the homeserver, but its credentials could "
                                                 "not be written; log in again");
            EXPECT_EQ(e.errorNumber(), 0);
        }
    }
}

// The file that the descriptor fd of the traced child names, read while the call made on it is
// held at its entry; a new file of a save shows as "<new file>".
std::string fileOfCall(pid_t child, unsigned long long fd, const std::filesystem::path& dir) {
    std::error_code error;
    const std::string file =
        std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd), error).string();
    return file.starts_with((dir / ".corvane-").string()) ? "<new file>" : file;
}

// A file system that fails a flush, a close or a change of mode (a network or FUSE one, a failing
// disk) fails it after the log-in, on every road that makes the call, and the failure then says
// that the session was made, and, where every byte had gone in first, that they may have been
// written and to sign it out. The output is checked first, and the child has only the write left
// to do, whose first call of the kind fails with EIO; the file it was made on tells the road.
TEST(CredentialsFileTest, AFlushCloseOrChangeOfModeThatFailsAfterTheLogInSaysTheSessionWasMade) {
    if (!corvane::testing::callRegistersKnown) GTEST_SKIP() << "no known registers on this machine to fail a call with";
    const Credentials written = credentials("u", "h", "t");
    enum class Road { Replace, InPlace, OwnDescriptor };
    struct Case {
        std::string name;
        Road road;
        long call;
        std::string failure;  // after the output's name
        std::string callOn;   // the file the failed call was made on
        bool wholeLeft;       // whether the file holds the credentials after all
    };
    e2e::TempDir dir;
    const std::string file = (dir / "creds.json").string();
    const std::string link = (dir / "link.json").string();
    std::filesystem::create_symlink(file, link);
    const std::vector<Case> cases = {
        {"the flush of the new file that replaces it", Road::Replace, SYS_fsync, "fsync", "<new file>", false},
        {"the close of the new file", Road::Replace, SYS_close, "close", "<new file>", false},
        {"the mode the new file takes from the file", Road::Replace, SYS_fchmod, "chmod", "<new file>", false},
        // Through a link: written in place, in the file it leads to.
        {"the flush of a file written in place", Road::InPlace, SYS_fsync, "fsync", file, false},
        // Every byte went in before the close, which may yet have lost them on such a file system.
        {"the close of a file written in place", Road::InPlace, SYS_close, "close", file, true},
        {"the change of mode of a file written in place", Road::InPlace, SYS_fchmod, "chmod", file, false},
        // A descriptor handed over is neither flushed nor closed, only made private.
        {"the change of mode of a file on a descriptor handed over", Road::OwnDescriptor, SYS_fchmod, "chmod", file,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("creds.json", "old");
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // so that making it private changes its mode
        // Not close-on-exec, as a descriptor this process was given is.
        const FileDescriptor given(c.road == Road::OwnDescriptor ? ::open(file.c_str(), O_WRONLY) : -1);
        const std::string output = c.road == Road::Replace  ? file
                                   : c.road == Road::InPlace ? link
                                                             : "/dev/fd/" + std::to_string(given.get());
        CredentialsOutput checked(output);
        int results[2];
        ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
        std::optional<std::string> callOn;
        std::optional<unsigned long long> flushed;  // the descriptor of the last flush
        const corvane::testing::SignalledRun run = corvane::testing::runWithFailingCalls(
            [&] {
                const std::string failure = corvane::testing::failureOf([&] { checked.write(written); });
                return ::write(results[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size()) ? 0
                                                                                                                   : 1;
            },
            [&](const corvane::testing::CallStop& entry) {
                const auto number = static_cast<long>(entry.call.entry.nr);
                const unsigned long long fd = entry.call.entry.args[0];
                if (number == SYS_fsync) flushed = fd;
                // The close of the descriptor that was flushed, the write's own: not that of one
                // that only read the old text to put it back.
                if (callOn || number != c.call || (number == SYS_close && flushed != fd)) return false;
                callOn = fileOfCall(entry.child, fd, dir.path());
                return true;
            },
            EIO);
        ::close(results[1]);
        char buffer[1024];
        const ssize_t n = ::read(results[0], buffer, sizeof buffer);
        ::close(results[0]);
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        EXPECT_EQ(callOn.value_or("<no call>"), c.callOn);
        const std::string words =
            c.wholeLeft ? "and its credentials may have been written, whole or in part; sign it out from the session "
                          "list of a Matrix client logged in as @u:h"
                        : "but its credentials could not be written; log in again";
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                  output + ": " + c.failure + ": Input/output error: the session was made on the homeserver, " + words);
        EXPECT_EQ(e2e::readFileBytes(file), c.wholeLeft ? credentialsToEncoding(written) : "old");
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"creds.json", "link.json"}));
    }
}

// A write cut short once part of the credentials went out (a reader that left, a device that
// filled) says how much, how much of the access token that part holds, and to sign the session out
// as the account it was made as (the credentials' own user where none is given). The first write
// into the output is cut to a few bytes where it enters, and the next one fails with ENOSPC: on
// standard output, and on a FIFO named by its path, which is written in place.
TEST(CredentialsFileTest, AWriteCutShortSaysHowMuchOfTheCredentialsWentOut) {
    if (!corvane::testing::callRegistersKnown) GTEST_SKIP() << "no known registers on this machine to cut a call with";
    e2e::TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Credentials written = credentials("u", "h", "syt_token");
    const std::string bytes = credentialsToEncoding(written);
    const std::size_t tokenEnd = bytes.find("syt_token") + 9;
    struct Case {
        std::string output;
        std::optional<Mxid> account;
        std::size_t cut;    // the bytes that go out
        std::string words;  // after "only <cut> of <size> bytes of its credentials were written to the output"
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", Mxid{Username{"bot"}, HomeServer{"example.org"}}, tokenEnd - 1,
         ", which holds part of its access token; sign it out from the session list of a Matrix client logged in as "
         "@bot:example.org"},
        {fifo, std::nullopt, tokenEnd,
         ", which holds its access token; sign it out from the session list of a Matrix client logged in as @u:h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        int ends[2] = {-1, -1};
        if (c.output == fifo) {
            ends[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        }
        ASSERT_GE(ends[0], 0);
        struct stat reached {};
        ASSERT_EQ(::fstat(ends[0], &reached), 0);
        int results[2];
        ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
        int writes = 0;
        std::optional<pid_t> failing;  // the thread whose write is kept from running, to fail
        corvane::testing::runTraced(
            [&] {
                if (ends[1] >= 0 && ::dup2(ends[1], STDOUT_FILENO) < 0) return 1;
                const std::string failure = corvane::testing::failureOf(
                    [&] { CredentialsOutput(c.output).write(written, credentialsWriteBound(), c.account); });
                return ::write(results[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size()) ? 0
                                                                                                                   : 1;
            },
            0,
            [&](const corvane::testing::CallStop& stop) {
                if (stop.call.op == PTRACE_SYSCALL_INFO_EXIT && failing == stop.thread) {
                    corvane::testing::setCallRegister(stop.thread, corvane::testing::CallRegister::Result, -ENOSPC);
                    failing.reset();
                }
                if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || stop.call.entry.nr != SYS_write) return true;
                struct stat status {};
                const std::string fd =
                    "/proc/" + std::to_string(stop.thread) + "/fd/" + std::to_string(stop.call.entry.args[0]);
                if (::stat(fd.c_str(), &status) != 0 || status.st_ino != reached.st_ino) return true;
                if (writes++ == 0) {
                    corvane::testing::setCallRegister(stop.thread, corvane::testing::CallRegister::Count,
                                                      static_cast<long>(c.cut));
                } else {
                    corvane::testing::setCallRegister(stop.thread, corvane::testing::CallRegister::Number, -1);
                    failing = stop.thread;
                }
                return true;
            });
        ::close(results[1]);
        char buffer[1024];
        const ssize_t n = ::read(results[0], buffer, sizeof buffer);
        ::close(results[0]);
        const std::string name = c.output == fifo ? fifo : "<stdout>";
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                  name + ": write: No space left on device: the session was made on the homeserver, but only " +
                      std::to_string(c.cut) + " of " + std::to_string(bytes.size()) +
                      " bytes of its credentials were written to the output" + c.words);
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), bytes.substr(0, c.cut));
        for (const int fd : ends)
            if (fd >= 0) ::close(fd);
    }
}

TEST(CredentialsFileTest, AnOutputOpenedButNeverWrittenChangesNothing) {
    e2e::TempDir dir;
    const std::string path = dir.write("creds.json", "old");
    ::chmod(path.c_str(), 0644);
    const std::string target = dir.write("real.json", "old");
    const std::string link = dir / "link.json";
    std::filesystem::create_symlink(target, link);
    // A dangling link of the caller's: what it leads to is made by the check, and given back.
    const std::string dangling = dir / "dangling.json";
    std::filesystem::create_symlink(dir / "made.json", dangling);
    // The room reserved in what the link leads to changes its modification time, which is left so:
    // another writer may have changed the file since, and its time must show that. What that
    // writer added stays.
    const auto modified = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(target, modified);
    {
        CredentialsOutput replaced(path);
        CredentialsOutput throughLink(link);
        CredentialsOutput fresh(dir / "new.json");
        CredentialsOutput throughDanglingLink(dangling);
        // A new name reached through /proc is held and given back as any other.
        CredentialsOutput throughProc("/proc/self/root" + (dir / "through-proc.json").string());
        EXPECT_TRUE(std::filesystem::exists(dir / "made.json"));
        EXPECT_TRUE(std::filesystem::exists(dir / "through-proc.json"));
        std::ofstream(target, std::ios::app) << "\nappended";
    }
    EXPECT_EQ(e2e::readFileBytes(path), "old");
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(e2e::readFileBytes(target), "old\nappended");
    EXPECT_GT(std::filesystem::last_write_time(target), modified);
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"creds.json", "dangling.json", "link.json", "real.json"}));
}

// What the check made is given back only while its name leads to it: a file put there during the
// log-in (renamed over it) is another's, and stays. Nor is the name taken over from a file made
// there between the check and the making of the held file (O_EXCL): that one stays too.
TEST(CredentialsFileTest, WhatTheCheckMadeIsGivenBackOnlyWhileItsNameLeadsToIt) {
    e2e::TempDir dir;
    const std::string fresh = dir / "creds.json";
    const std::string link = dir / "link.json";
    const std::string made = dir / "made.json";
    std::filesystem::create_symlink(made, link);
    for (const auto& [output, name] : {std::pair{fresh, fresh}, std::pair{link, made}}) {
        SCOPED_TRACE(output);
        {
            CredentialsOutput held(output);
            std::filesystem::rename(dir.write("theirs", "theirs"), name);
        }
        EXPECT_EQ(e2e::readFileBytes(name), "theirs");
        std::filesystem::remove(name);
    }
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpenWhere(
        [&] {
            const std::string failure = corvane::testing::failureOf([&] { CredentialsOutput held(fresh); });
            return failure == fresh + ": open: File exists" ? 0 : 1;
        },
        [](const std::string& path, int flags) {
            return corvane::testing::endsWithName(path, "creds.json") && (flags & O_EXCL) != 0;
        },
        [&] { dir.write("creds.json", "theirs"); });
    EXPECT_TRUE(run.signalled) << "the held file was never made";
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
    EXPECT_EQ(e2e::readFileBytes(fresh), "theirs");
}

// What making the output (before the log-in) and then writing to it (after) meets: the
// constructor's failure alone, so that a refusal after the log-in never passes for one before it.
std::string failureOfOutput(const std::string& path, const Credentials& written) {
    std::optional<CredentialsOutput> output;
    const std::string made = corvane::testing::failureOf([&] { output.emplace(path); });
    if (!output) return made;
    const std::string failure = corvane::testing::failureOf([&] { output->write(written); });
    return failure == "<no failure>" ? failure : "after the log-in: " + failure;
}

// A file that cannot be renamed over is written in place, where it must first be made 0600: a
// file of another user cannot be, so it is refused before the log-in, whether or not this user
// may read it (a sticky directory; root is not bound by its rule, so the output is made as nobody).
TEST(CredentialsFileTest, AFileOfAnotherUserThatCannotBeRenamedOverIsRefusedBeforeTheLogIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(dir / "sticky");
    std::filesystem::permissions(dir / "sticky", std::filesystem::perms(01777));
    for (const mode_t mode : {0666u, 0622u}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.write("sticky/creds.json", "old");
        ::chmod(path.c_str(), mode);
        const std::string text = corvane::testing::textFromChild([&] {
            if (!corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            return corvane::testing::failureOf([&] { CredentialsOutput output(path); });
        });
        EXPECT_EQ(text, path + ": chmod: Operation not permitted");
        EXPECT_EQ(e2e::readFileBytes(path), "old");
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_EQ(filesIn(dir / "sticky"), std::vector<std::string>{"creds.json"});
    }
}

// A file of another user that a link or standard output leads the credentials to is written in
// place, and so must be made 0600 first: only its owner (or root) may, so it is refused before the
// log-in, not after it; one already 0600 needs no change. A named FIFO of another user is refused
// whoever runs the command, root included, since its owner could read it whatever its mode, and
// before it is opened, which would wait for a reader. An anonymous pipe (made here by root, as by
// a shell under sudo) and a device pass.
TEST(CredentialsFileTest, AFileOrFifoOfAnotherUserThatTheOutputLeadsToIsRefusedBeforeTheLogIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    const std::string others = dir.write("others.json", "old");
    ::chmod(others.c_str(), 0666);
    const std::string privateFile = dir.write("private.json", "old");
    ::chmod(privateFile.c_str(), 0600);
    const std::string link = dir / "link.json";
    std::filesystem::create_symlink(others, link);
    // FIFOs of a user who is neither root nor nobody: one read, one that no one reads.
    const std::string fifo = dir / "fifo";
    const std::string unread = dir / "unread-fifo";
    const std::string closed = dir / "closed-fifo";  // one that only its owner may open
    for (const std::string& path : {fifo, unread, closed})
        ASSERT_TRUE(::mkfifo(path.c_str(), 0622) == 0 && ::chmod(path.c_str(), path == closed ? 0600 : 0622) == 0 &&
                    ::chown(path.c_str(), 4343, 4343) == 0);
    const std::string fifoLink = dir / "fifo-link";
    std::filesystem::create_symlink(fifo, fifoLink);
    // The other user reading the FIFO, as a planted one would be read.
    const FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const FileDescriptor pipeReader(pipeEnds[0]);
    FileDescriptor pipeWriter(pipeEnds[1]);
    const std::string refused = ": chmod: Operation not permitted";
    const std::string fifoRefused = ": open: a FIFO of another user is refused, as its owner could read what is written";
    struct Case {
        std::string name;
        std::string output;
        std::function<int()> standardOutput;  // what the child's standard output is, opened as root
        std::string failure;
        bool asRoot = false;
    };
    const std::function<int()> unchanged;
    const auto fifoOutput = [&] { return ::open(fifo.c_str(), O_WRONLY); };
    const std::vector<Case> cases = {
        {"a link to a file", link, unchanged, link + refused},
        {"standard output on a file", "/dev/stdout", [&] { return ::open(others.c_str(), O_WRONLY | O_APPEND); },
         "<stdout>" + refused},
        {"a FIFO", fifo, unchanged, fifo + fifoRefused},
        {"a FIFO, as root", fifo, unchanged, fifo + fifoRefused, true},
        {"a FIFO that no one reads, as root", unread, unchanged, unread + fifoRefused, true},
        // Refused for its mode first (EACCES, as the kernel's protection refuses it first under
        // fs.protected_fifos in a sticky directory): the same words.
        {"a FIFO the caller may not open", closed, unchanged, closed + fifoRefused},
        {"a link to a FIFO", fifoLink, unchanged, fifoLink + fifoRefused},
        {"standard output on a FIFO", "/dev/stdout", fifoOutput, "<stdout>" + fifoRefused},
        {"standard output on a FIFO, as root", "/dev/stdout", fifoOutput, "<stdout>" + fifoRefused, true},
        {"standard output on a file already private", "/dev/stdout",
         [&] { return ::open(privateFile.c_str(), O_WRONLY | O_APPEND); }, "<no failure>"},
        {"standard output on an anonymous pipe", "/dev/stdout", [&] { return pipeWriter.get(); }, "<no failure>"},
        {"a device", "/dev/null", unchanged, "<no failure>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = corvane::testing::textFromChild([&] {
            ::alarm(20);  // an open that waits for a reader ends the child, and the test fails
            if ((c.standardOutput && ::dup2(c.standardOutput(), STDOUT_FILENO) < 0) ||
                (!c.asRoot && !corvane::testing::becomeNobody()))
                return std::string("cannot prepare");
            return failureOfOutput(c.output, credentials("u", "h", "t"));
        });
        EXPECT_EQ(text, c.failure);
    }
    pipeWriter.close("pipe");
    const std::string written = credentialsToEncoding(credentials("u", "h", "t"));
    char buffer[256];
    EXPECT_EQ(std::string(buffer, std::max<ssize_t>(0, ::read(pipeReader.get(), buffer, sizeof buffer))), written);
    EXPECT_LE(::read(reader.get(), buffer, sizeof buffer), 0);  // the FIFO got nothing
    EXPECT_EQ(e2e::readFileBytes(others), "old");
    EXPECT_EQ(modeOf(others), 0666u);
    EXPECT_EQ(e2e::readFileBytes(privateFile), "old" + written);
    EXPECT_EQ(modeOf(fifo), 0622u);
}

// A link is followed only where the kernel's protection of links would follow it, whatever the
// system's setting: another user's link in a sticky directory that others may write is refused
// before the log-in, and its target, which may be a file of the caller's, is left as it was. Root
// is bound by the rule too, and a path through /proc/self/root or /proc/self/cwd gets past it no
// more.
TEST(CredentialsFileTest, ALinkIsFollowedOnlyWhereTheKernelsProtectionWouldFollowIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links their owners";
    const Credentials written = credentials("u", "h", "t");
    for (const uid_t caller : {0u, 65534u}) {
        SCOPED_TRACE(caller == 0 ? "as root" : "as nobody");
        e2e::TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::vector<corvane::testing::LinkCase> cases = corvane::testing::makeLinkCases(dir.path(), caller, "old");
        std::ranges::move(corvane::testing::throughProc(cases, dir.path()), std::back_inserter(cases));
        const std::string texts = corvane::testing::textFromChild([&] {
            if (caller != 0 && !corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            if (::chdir(dir.path().c_str()) != 0) return std::string("cannot enter the directory");
            std::string found;
            for (const auto& c : cases)
                found += failureOfOutput(c.path, written) + "\n";
            return found;
        });
        std::string expected;
        for (const auto& c : cases)
            expected += c.refused ? c.refusal + "\n" : "<no failure>\n";
        EXPECT_EQ(texts, expected);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.refused && c.dangling) {
                EXPECT_FALSE(std::filesystem::exists(c.target));
            } else {
                EXPECT_EQ(e2e::readFileBytes(c.target), c.refused ? "old" : credentialsToEncoding(written));
                EXPECT_EQ(modeOf(c.target), c.refused ? 0644u : 0600u);
            }
        }
    }
}

// The check before the log-in copies nothing: another user's set-ID program, a huge sparse file
// or a link to a file only root may read, put at the output (the link between the check's first
// look and what was its copy's open), stays as it is whatever becomes of the log-in. Root runs it.
TEST(CredentialsFileTest, TheCheckBeforeTheLogInCopiesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to mount";
    e2e::TempDir dir;
    const auto sticky = dir.makeSharedSticky();
    const std::string secret = dir.write("secret", "only root reads this");
    const std::string path = sticky / "creds.json";
    struct Case {
        std::string name;
        std::function<void()> prepare;  // in the child, which may mount
        std::function<void()> swap;     // at the output's first open, if any
    };
    const auto othersFile = [&](const std::string& content, mode_t mode, off_t size) {
        dir.write("sticky/creds.json", content);
        ASSERT_TRUE(::truncate(path.c_str(), size) == 0 && ::chown(path.c_str(), 4343, 4343) == 0 &&
                    ::chmod(path.c_str(), mode) == 0);
    };
    const std::vector<Case> cases = {
        {"a set-ID program", [&] { othersFile("#!/bin/sh\nid\n", 06755, 13); }, [] {}},
        // On a file system of 1 MiB: a copy would fill it.
        {"a huge sparse file",
         [&] {
             ASSERT_EQ(::mount("tmpfs", sticky.c_str(), "tmpfs", 0, "size=1m,mode=1777"), 0);
             othersFile("", 0644, off_t{1} << 30);
         },
         [] {}},
        {"a link swapped in", [&] { othersFile("old", 0644, 3); },
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_symlink(secret, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = corvane::testing::textFromChild([&] {
            if (!corvane::testing::enterPrivateMountNamespace()) return std::string("cannot mount");
            c.prepare();
            struct stat before {};
            ::lstat(path.c_str(), &before);
            const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpen(
                [&] { return corvane::testing::failureOf([&] { CredentialsOutput output(path); }) == "<no failure>" ? 0 : 1; },
                path, c.swap);
            if (!WIFEXITED(run.waitStatus) || WEXITSTATUS(run.waitStatus) != 0) return std::string("refused");
            struct stat after {};
            if (::lstat(path.c_str(), &after) != 0) return std::string("gone");
            if (after.st_uid == 0 && S_ISREG(after.st_mode)) return "a copy made by root, mode " + std::to_string(after.st_mode & 07777);
            if (S_ISREG(after.st_mode) && (after.st_ino != before.st_ino || after.st_blocks > before.st_blocks))
                return std::string("changed");
            return std::string("left as it was");
        });
        EXPECT_EQ(text, "left as it was");
        std::filesystem::remove(path);
    }
    EXPECT_EQ(e2e::readFileBytes(secret), "only root reads this");
}

// In a sticky directory that others (or its group) may write, a file that another user made there
// first is never written into, whoever runs auth, root too, as the kernel refuses it with
// fs.protected_regular at 2: its owner would read the credentials. A link of the caller's own leads there, and the
// refusal comes before the log-in. One of the directory's owner passes.
TEST(CredentialsFileTest, AFileOfAnotherUserInASharedStickyDirectoryIsNeverWrittenInto) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const Credentials written = credentials("u", "h", "t");
    const std::string refused =
        ": open: a file of another user in a sticky directory that others may write is refused, as its owner could "
        "read what is written";
    struct Case {
        std::string name;
        uid_t directoryOwner;
        uid_t caller;
        std::string failure;     // after the output's path
        bool bindMounted = false;  // the output is the target bind-mounted where no rename reaches it
        mode_t directoryMode = 01777;
        mode_t targetMode = 0666;
    };
    const std::vector<Case> cases = {
        {"as root", 0, 0, refused},
        {"as nobody", 0, 65534, refused},
        // The open is refused for the mode first (EACCES, as the kernel's protection refuses it
        // first under fs.protected_regular): the same words.
        {"one the caller may not write, as nobody", 0, 65534, refused, false, 01777, 0644},
        {"a file of the directory's owner, as root", 4343, 0, "<no failure>"},
        {"one bind-mounted there, as root", 0, 0, refused, true},
        // The directory's group is the file owner's (fs.protected_regular at 2, Debian's value).
        {"in a sticky directory that its group may write, as root", 0, 0,
         ": open: a file of another user in a sticky directory that its group may write is refused, as its owner "
         "could read what is written",
         false, 01770},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sticky = dir / "sticky";
        std::filesystem::create_directory(sticky);
        std::filesystem::permissions(sticky, std::filesystem::perms(c.directoryMode));
        ASSERT_EQ(::chown(sticky.c_str(), c.directoryOwner, c.directoryMode == 01777 ? c.directoryOwner : 4343), 0);
        const std::string target = dir.write("sticky/target", "old");
        ASSERT_TRUE(::chown(target.c_str(), 4343, 4343) == 0 && ::chmod(target.c_str(), c.targetMode) == 0);
        const std::string link = sticky / "mine";
        std::filesystem::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), c.caller, c.caller), 0);
        const std::string output = c.bindMounted ? dir.write("sticky/creds.json", "").string() : link;
        const std::string text = corvane::testing::textFromChild([&] {
            if (c.bindMounted && (!corvane::testing::enterPrivateMountNamespace() ||
                                  ::mount(target.c_str(), output.c_str(), nullptr, MS_BIND, nullptr) != 0))
                return std::string("cannot mount");
            if (c.caller != 0 && !corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            return failureOfOutput(output, written);
        });
        if (c.failure == "<no failure>") {
            EXPECT_EQ(text, c.failure);
        } else {
            EXPECT_EQ(text, output + c.failure);
            EXPECT_EQ(e2e::readFileBytes(target), "old");
            EXPECT_EQ(modeOf(target), c.targetMode);
        }
        std::filesystem::remove_all(sticky);
    }
}

// A socket file of another user in a sticky directory that others may write is refused before the
// log-in in the rule's words, whoever runs auth and whatever its mode, where the kernel refuses the
// open (EACCES, this kernel even to root and with its protections off; ENXIO elsewhere, as no open
// takes a socket). The caller's own socket file keeps the kernel's words.
TEST(CredentialsFileTest, ASocketFileOfAnotherUserInASharedStickyDirectoryIsRefusedInTheRulesWords) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    const auto sticky = dir.makeSharedSticky();
    const std::string refused = ": open: a socket of another user in a sticky directory that others may write is "
                                "refused, as its owner could read what is written";
    struct Case {
        std::string name;
        uid_t owner;
        uid_t caller;
        mode_t mode;
        std::string failure;  // after the output's path
    };
    const std::vector<Case> cases = {
        {"as root", 4343, 0, 0755, refused},
        {"one the caller may not write, as nobody", 4343, 65534, 0755, refused},
        {"one anyone may write, as nobody", 4343, 65534, 0777, refused},
        {"the caller's own", 65534, 65534, 0755, ": open: No such device or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = sticky / "creds.sock";
        const FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(::chown(path.c_str(), c.owner, c.owner) == 0 && ::chmod(path.c_str(), c.mode) == 0);
        const std::string text = corvane::testing::textFromChild([&] {
            if (c.caller != 0 && !corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            return failureOfOutput(path, credentials("u", "h", "t"));
        });
        EXPECT_EQ(text, path + c.failure);
        std::filesystem::remove(path);
    }
}

// What a link leads to is opened without waiting and without following a link put there since
// the links were followed: a FIFO made there then (by another user, or one that no one reads) is
// refused at once, and a link is not followed. Root's own link in a sticky directory leads to a
// free name, which is taken while auth is held where it opens it.
TEST(CredentialsFileTest, WhatIsPutWhereALinkLeadsAfterItWasFollowedIsNeitherWaitedForNorFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    const auto sticky = dir.makeSharedSticky();
    const std::string victim = dir.write("victim", "precious");
    const std::string link = sticky / "mine";
    const std::string target = sticky / "target";
    std::filesystem::create_symlink(target, link);
    struct Case {
        std::string name;
        std::function<void()> take;
        std::string failure;
    };
    const auto fifoOf = [&](uid_t owner) {
        return [&, owner] {
            ASSERT_TRUE(::mkfifo(target.c_str(), 0622) == 0 && ::chown(target.c_str(), owner, owner) == 0);
        };
    };
    const std::vector<Case> cases = {
        {"a FIFO of another user", fifoOf(4343),
         link + ": open: a FIFO of another user is refused, as its owner could read what is written"},
        {"a FIFO that no one reads", fifoOf(0),
         link + ": open: a FIFO that no one reads is refused, as its reader would be waited for"},
        {"a link", [&] { std::filesystem::create_symlink(victim, target); },
         link + ": open: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpenWhere(
            [&] {
                ::alarm(10);  // an open that waits for a reader ends the child, and the test fails
                return corvane::testing::failureOf([&] { CredentialsOutput output(link); }) == c.failure ? 0 : 1;
            },
            [](const std::string& path, int flags) {
                return corvane::testing::endsWithName(path, "target") && (flags & O_ACCMODE) == O_WRONLY;
            },
            c.take);
        EXPECT_TRUE(run.signalled) << "the output was never opened";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        std::filesystem::remove(target);
    }
    EXPECT_EQ(e2e::readFileBytes(victim), "precious");
}

// Another user's link put where the caller's link leads, in a sticky directory, after the walk
// followed the caller's link and before the output's open, is refused in the walk's own words,
// whichever refuses the open: the kernel's protection of sticky directories first (EACCES, whatever
// the system's settings) where others may write the directory, O_NOFOLLOW (ELOOP) where only its
// group may. Nothing is written through it.
TEST(CredentialsFileTest, ALinkOfAnotherUserPutAtTheLastNameBeforeTheOpenIsRefusedInTheRulesWords) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links their owners";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string victim = dir.write("victim", "precious");
    const auto sticky = dir / "sticky";
    const std::string link = dir / "mine";
    const std::string target = sticky / "target";
    std::filesystem::create_symlink(target, link);
    for (const mode_t mode : {01777, 01770}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(mode == 01777 ? "others" : "its group") + " may write" +
                         (existing ? ", over the caller's file" : ", at a free name"));
            std::filesystem::create_directory(sticky);
            ASSERT_TRUE(::chmod(sticky.c_str(), mode) == 0 && ::chown(sticky.c_str(), 0, 4343) == 0);
            if (existing) dir.write("sticky/target", "old");
            const std::string words = target +
                                      ": follow link: a symbolic link of another user in a sticky directory that " +
                                      (mode == 01777 ? "others" : "its group") + " may write is not followed";
            const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpenWhere(
                [&] { return corvane::testing::failureOf([&] { CredentialsOutput output(link); }) == words ? 0 : 1; },
                [](const std::string& path, int flags) {
                    return corvane::testing::endsWithName(path, "target") && (flags & O_ACCMODE) == O_WRONLY;
                },
                [&] {
                    std::filesystem::remove(target);
                    std::filesystem::create_symlink(victim, target);
                    ASSERT_EQ(::lchown(target.c_str(), 4343, 4343), 0);
                });
            EXPECT_TRUE(run.signalled) << "the output was never opened";
            EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
            std::filesystem::remove_all(sticky);
        }
    }
    EXPECT_EQ(e2e::readFileBytes(victim), "precious");
}

// The output's directory is resolved once, for the check and the write: another user who swaps
// her directory for her link to root's private directory during the log-in turns nothing there.
// The credentials go where the check made their name, in her directory (a path through a directory
// of hers trusts her), whether the name was new or her file's.
TEST(CredentialsFileTest, ADirectorySwappedDuringTheLogInTurnsTheWriteNowhereElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const Credentials written = credentials("u", "h", "t");
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "a new name" : "an existing file");
        e2e::TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        const corvane::testing::SwappedDirectory swapped(dir, fresh ? "other.json" : "creds.json");
        const std::string path = (std::filesystem::path(swapped.path()).parent_path() / "creds.json").string();
        if (!fresh) {
            ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);  // one the check may make private
        }
        std::optional<CredentialsOutput> output(std::in_place, path);
        swapped.swap();
        EXPECT_EQ(corvane::testing::failureOf([&] { output->write(written); }), "<no failure>");
        output.reset();
        if (fresh)
            EXPECT_FALSE(std::filesystem::exists(dir / "private" / "creds.json")) << "written into root's directory";
        else
            EXPECT_EQ(swapped.inPrivate(), "root's");
        EXPECT_EQ(e2e::readFileBytes(dir / "sticky" / "y" / "creds.json"), credentialsToEncoding(written));
    }
}

// A new name is held from the check before the log-in to the write after it: another user who
// tries to take it meanwhile in a sticky directory that others may write (with a directory or a
// file of their own) cannot, and the credentials are written there whole, the caller's and 0600.
TEST(CredentialsFileTest, ANewNameIsHeldFromTheCheckToTheWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    const std::string path = dir.makeSharedSticky() / "creds.json";
    const Credentials written = credentials("u", "h", "t");
    struct Case {
        std::string name;
        std::function<int()> take;  // 0 when the name was taken
    };
    const std::vector<Case> cases = {
        {"with a directory", [&] { return ::mkdir(path.c_str(), 0777); }},
        {"with a file", [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) >= 0 ? 0 : -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CredentialsOutput> output;
        output.emplace(path);
        const std::string taken = corvane::testing::textFromChild([&] {
            if (!corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            ::unlink(path.c_str());
            return std::string(c.take() == 0 ? "taken" : "held");
        });
        EXPECT_EQ(taken, "held");
        EXPECT_EQ(corvane::testing::failureOf([&] { output->write(written); }), "<no failure>");
        output.reset();
        EXPECT_EQ(e2e::readFileBytes(path), credentialsToEncoding(written));
        EXPECT_EQ(modeOf(path), 0600u);
        std::filesystem::remove_all(path);
    }
}

// A credentials file that no new file may be renamed over (one bind-mounted there, as a container
// is handed one: the rename gives EBUSY) is written in place after the refused rename: made 0600
// first, it holds the credentials, and nothing is left beside it. A sticky directory of another
// user cannot show this: the rule refuses the rename only where the file is not the writer's own,
// and then its mode cannot be made 0600 either.
TEST(CredentialsFileTest, AFileThatCannotBeRenamedOverIsWrittenInPlaceAndMadePrivate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const std::string source = dir.write("source.json", "old");
    ::chmod(source.c_str(), 0644);
    const std::string path = dir.write("creds.json", "");
    const Credentials written = credentials("u", "h", "t");
    const std::string text = corvane::testing::textFromChild([&] {
        if (!corvane::testing::enterPrivateMountNamespace() ||
            ::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot mount");
        return corvane::testing::failureOf([&] { CredentialsOutput(path).write(written); });
    });
    EXPECT_EQ(text, "<no failure>");
    EXPECT_EQ(e2e::readFileBytes(source), credentialsToEncoding(written));
    EXPECT_EQ(modeOf(source), 0600u);
    EXPECT_EQ(e2e::readFileBytes(path), "");
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"creds.json", "source.json"}));
}

// Written in place (through a link, into a file bind-mounted at the output), the credentials find
// a full file system before the log-in, where their room is reserved, so that no session is made
// for a token that could not be written; what the file held stays, and what the check made is
// given back. With room, the reserved room is freed as soon as the credentials are written.
TEST(CredentialsFileTest, AFileWrittenInPlaceHasItsRoomReservedBeforeTheLogIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const auto full = dir / "full";  // a small file system of the child's own
    std::filesystem::create_directory(full);
    std::filesystem::create_symlink(full / "target", dir / "link");
    std::filesystem::create_symlink(full / "made", dir / "dangling");
    const std::string mountPoint = dir.write("creds.json", "");
    struct Case {
        std::string name;
        std::function<std::string()> prepare;  // in the child, on the mounted file system: the output
        std::string file;                      // what receives the credentials
    };
    const auto old = [&](const std::string& name) { return dir.write("full/" + name, "old").string(); };
    const std::vector<Case> cases = {
        {"through a link", [&] { old("target"); return (dir / "link").string(); }, full / "target"},
        {"through a dangling link", [&] { return (dir / "dangling").string(); }, full / "made"},
        {"into a file bind-mounted there",
         [&] {
             return ::mount(old("source").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0 ? mountPoint
                                                                                                      : "no mount";
         },
         full / "source"},
    };
    for (const Case& c : cases) {
        for (const bool room : {false, true}) {
            SCOPED_TRACE(c.name + (room ? ", with room" : ", on a full file system"));
            const std::string text = corvane::testing::textFromChild([&] {
                if (!corvane::testing::enterPrivateMountNamespace() ||
                    ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") != 0)
                    return std::string("cannot mount");
                const std::string output = c.prepare();
                if (!room) corvane::testing::fillUp(full / "fill");
                std::optional<CredentialsOutput> held;
                std::string failure = corvane::testing::failureOf([&] { held.emplace(output); });
                if (held) failure = corvane::testing::failureOf([&] { held->write(credentials("u", "h", "t")); });
                // Looked at while the output still lives: the room goes with the write, not later.
                struct stat written {};
                if (::stat(c.file.c_str(), &written) != 0) return failure + " / nothing left";
                return failure + " / " + e2e::readFileBytes(c.file) + " / " + std::to_string(written.st_blocks * 512);
            });
            const std::string name = c.name == "into a file bind-mounted there" ? mountPoint
                                     : c.name == "through a link"                 ? (dir / "link").string()
                                                                                  : (dir / "dangling").string();
            if (room)
                EXPECT_EQ(text, "<no failure> / " + credentialsToEncoding(credentials("u", "h", "t")) + " / 4096");
            else
                EXPECT_EQ(text, name + ": fallocate: No space left on device / " +
                                    (c.name == "through a dangling link" ? "nothing left" : "old / 4096"));
        }
    }
}

// A credentials file bind-mounted from a file system with room, in a directory on another one
// that is full before the check or fills after it (as it may during the log-in), is found to be
// a mount point before anything is made beside it: no new file is made in the full directory, so
// the check and the write succeed, the credentials land in the mounted file, 0600, and nothing is
// left beside it.
TEST(CredentialsFileTest, ABindMountedFileIsWrittenInPlaceThoughItsDirectoryIsFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const auto small = dir / "small";  // a small file system of the child's own
    std::filesystem::create_directory(small);
    const std::string path = small / "creds.json";
    const Credentials written = credentials("u", "h", "t");
    for (const bool fullBeforeTheCheck : {false, true}) {
        SCOPED_TRACE(fullBeforeTheCheck ? "full before the check" : "filled after the check");
        const std::string source = dir.write("source.json", "old");
        ::chmod(source.c_str(), 0644);
        const std::string text = corvane::testing::textFromChild([&] {
            if (!corvane::testing::enterPrivateMountNamespace() ||
                ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
                return std::string("cannot mount");
            dir.write("small/creds.json", "");
            if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::string("cannot bind");
            if (fullBeforeTheCheck) corvane::testing::fillUp(small / "fill");
            std::optional<CredentialsOutput> output;
            std::string failure = corvane::testing::failureOf([&] { output.emplace(path); });
            if (output) {
                if (!fullBeforeTheCheck) corvane::testing::fillUp(small / "fill");
                failure = corvane::testing::failureOf([&] { output->write(written); });
            }
            std::string left;
            for (const std::string& name : filesIn(small)) left += " " + name;
            return failure + " /" + left;
        });
        EXPECT_EQ(text, "<no failure> / creds.json fill");
        EXPECT_EQ(e2e::readFileBytes(source), credentialsToEncoding(written));
        EXPECT_EQ(modeOf(source), 0600u);
    }
}

// /dev/stdout, /dev/stderr and /dev/stdin name their descriptors without a walk, in a /dev without
// those links too (a tmpfs /dev, a chroot, a build root), where a walk would make a regular file
// of that name and leave the credentials in it; one not given names no file.
TEST(CredentialsFileTest, TheStandardDescriptorsNamesNeedNoDev) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const std::string written = credentialsToEncoding(credentials("u", "h", "t"));
    struct Case {
        std::string output;
        int fd;
        bool given;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", STDOUT_FILENO, true, "<no failure> / nothing in /dev / " + written},
        {"/dev/stderr", STDERR_FILENO, true, "<no failure> / nothing in /dev / " + written},
        {"/dev/stdin", STDIN_FILENO, true, "<no failure> / nothing in /dev / " + written},
        {"/dev/stderr", STDERR_FILENO, false, "/dev/stderr: open: No such file or directory / nothing in /dev / "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + (c.given ? "" : ", closed"));
        const std::filesystem::path file = dir / "given";
        std::filesystem::remove(file);
        const std::string text = corvane::testing::textFromChild([&] {
            if (!corvane::testing::enterPrivateMountNamespace() || ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
                return std::string("cannot mount");
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || (c.given ? ::dup2(fd, c.fd) : ::close(c.fd)) < 0) return std::string("cannot give it");
            ::close(fd);
            const std::string failure = corvane::testing::failureOf(
                [&] { CredentialsOutput(c.output).write(credentials("u", "h", "t")); });
            const bool made = ::access(c.output.c_str(), F_OK) == 0;
            return failure + (made ? " / made in /dev / " : " / nothing in /dev / ") + e2e::readFileBytes(file);
        });
        EXPECT_EQ(text, c.expected);
    }
}

// Standard output is a descriptor handed over, which other writers may share (a script's log):
// auth writes the credentials where it stands, however the path names it, reserves no room there
// (a failed log-in leaves no block past its end) and cuts nothing, so what another process
// appends while auth runs stays, and the file's modification time is never set back over that
// change. Through the caller's link to such a file, the room reserved for a write in place stays
// when the log-in fails: a cut to the length read before would take what was appended since.
TEST(CredentialsFileTest, AnOutputSharedWithOtherWritersKeepsWhatTheyAppend) {
    e2e::TempDir dir;
    const std::string log = dir.write("shared.log", "first\n");
    std::filesystem::create_symlink(log, dir / "link");
    const auto modified = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    const std::string written = credentialsToEncoding(credentials("u", "h", "t"));
    struct Case {
        std::string output;
        bool write;
        bool roomReserved = false;
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", false},           {"/dev/stdout", true}, {"/dev/fd/1", true}, {"/proc/self/fd/1", true},
        {"/proc/thread-self/fd/1", true}, {"/dev/fd/1", false},  {(dir / "link").string(), false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + (c.write ? ", written" : ", given back unwritten"));
        std::filesystem::resize_file(log, 6);
        std::filesystem::last_write_time(log, modified);
        const auto append = [&] { std::ofstream(log, std::ios::app) << "theirs\n"; };
        // Another writer appends where a cut to the file's length would come, if one did.
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
            [&] {
                const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 1;
                std::optional<CredentialsOutput> output(std::in_place, c.output);
                if (c.write) output->write(credentials("u", "h", "t"));
                output.reset();
                return 0;
            },
            0,
            [](const corvane::testing::CallStop& stop) {
                return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && stop.call.entry.nr == SYS_ftruncate;
            },
            [&](pid_t) { append(); });
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        if (!run.signalled) append();
        EXPECT_EQ(e2e::readFileBytes(log), c.write ? "first\n" + written + "theirs\n" : "first\ntheirs\n");
        EXPECT_GT(std::filesystem::last_write_time(log), modified);
        struct stat status {};
        ASSERT_EQ(::stat(log.c_str(), &status), 0);
        EXPECT_EQ(status.st_blocks * 512 >= 64 * 1024, c.roomReserved) << status.st_blocks << " blocks";
    }
}

// The one descriptor that a thread held at the entry of poll(2) waits on, read from its memory;
// nullopt at any other stop.
std::optional<pollfd> polledEntry(const corvane::testing::CallStop& stop) {
    if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || stop.call.entry.nr != SYS_poll) return std::nullopt;
    pollfd entry{};
    iovec local{&entry, sizeof entry};
    iovec remote{reinterpret_cast<void*>(stop.call.entry.args[0]), sizeof entry};
    if (::process_vm_readv(stop.thread, &local, 1, &remote, 1, 0) != sizeof entry) return std::nullopt;
    return entry;
}

// A socket that takes nothing holds the credentials' write no longer than the log-in itself may
// take: the homeserver's answer (its client's response time-out, 30 seconds) and the reader get the
// same time. The write is held where it first waits for room, in a standard output whose send
// buffer was filled, and what the wait was given is read there; the child is killed there.
TEST(CredentialsFileTest, TheWriteIntoASocketIsBoundByTheLogInsTimeOut) {
    const std::chrono::milliseconds logIn = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(matrixapi::responseTimeoutOf(matrixapi::RequestOptions{}).unMicroseconds));
    EXPECT_EQ(logIn, std::chrono::seconds(30));
    EXPECT_EQ(credentialsWriteBound(), logIn);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string block(65536, 'f');
    while (::send(fds[1], block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    long waited = -1;
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
        [&] {
            if (::dup2(fds[1], STDOUT_FILENO) < 0) return 1;
            CredentialsOutput("/dev/stdout").write(credentials("u", "h", "t"));
            return 0;
        },
        0,
        [&](const corvane::testing::CallStop& stop) {
            const std::optional<pollfd> entry = polledEntry(stop);
            if (!entry || entry->fd != STDOUT_FILENO || (entry->events & POLLOUT) == 0) return false;
            waited = static_cast<long>(static_cast<int>(stop.call.entry.args[2]));
            return true;
        },
        [](pid_t child) { ::kill(child, SIGKILL); });
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(run.signalled) << "the write never waited for room";
    // The time left when it waits: the bound, less what the write took before.
    EXPECT_LE(waited, logIn.count());
    EXPECT_GT(waited, logIn.count() - 5000);
}

// The wait for a TCP reader's acknowledgement has what is left of the write's bound, not a bound
// of its own: a reader that gives room late, then acknowledges nothing, ends the write within one
// bound. The write is held where it waits for room until its bound has passed; then room is given
// (the send buffer grown, so that what the stalled reader holds stays unacknowledged): the wait
// that follows must fail at once, without one poll for the acknowledgement.
TEST(CredentialsFileTest, TheWaitForATcpReadersAcknowledgementEndsWithinTheWritesOneBound) {
    e2e::LoopbackTcp tcp(AF_INET, e2e::LoopbackTcp::Reader::Stalled);
    const int least = 1;
    ASSERT_EQ(::setsockopt(tcp.writer(), SOL_SOCKET, SO_SNDBUF, &least, sizeof least), 0);
    const std::string block(4096, 'f');
    while (::send(tcp.writer(), block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    constexpr std::chrono::milliseconds bound{200};
    enum class Stage { Writing, Acknowledging };
    Stage stage = Stage::Writing;
    int acknowledgementPolls = 0;
    const int status = corvane::testing::runTraced(
        [&] {
            if (::dup2(tcp.writer(), STDOUT_FILENO) < 0) return 1;
            const std::string failure = corvane::testing::failureOf(
                [] { CredentialsOutput("/dev/stdout").write(credentials("u", "h", "t"), bound); });
            return failure.starts_with("<stdout>: write: the reader did not acknowledge every byte within 200 "
                                       "milliseconds: the session was made")
                       ? 3
                       : 4;
        },
        0,
        [&](const corvane::testing::CallStop& stop) {
            const std::optional<pollfd> entry = polledEntry(stop);
            if (!entry || entry->fd != STDOUT_FILENO) return true;
            if (stage == Stage::Writing && (entry->events & POLLOUT) != 0) {
                std::this_thread::sleep_for(bound);
                const int large = 4 << 20;
                if (::setsockopt(tcp.writer(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large) != 0) return false;
                stage = Stage::Acknowledging;
            } else if (stage == Stage::Acknowledging && entry->events == 0) {
                ++acknowledgementPolls;
            }
            return true;
        });
    EXPECT_EQ(stage, Stage::Acknowledging) << "the write never waited for room";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(acknowledgementPolls, 0);
}

// The descriptors this process holds open.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

// An output refused once what the links lead to is open (its mode may not be set, its file system
// has no room for the credentials) leaves no descriptor of it open, and gives back what it made.
TEST(CredentialsFileTest, AnOutputRefusedOnceItsFileIsOpenLeavesNoDescriptorOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string roots = dir.write("roots.json", "old");
    ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
    std::filesystem::create_symlink(roots, dir / "to-roots");
    const auto full = dir / "full";
    std::filesystem::create_directory(full);
    std::filesystem::create_symlink(full / "made", dir / "dangling");
    struct Case {
        std::string name;
        std::string output;
        std::function<bool()> prepare;  // in the child
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a file whose mode may not be set", dir / "to-roots", corvane::testing::becomeNobody,
         (dir / "to-roots").string() + ": chmod: Operation not permitted"},
        {"a full file system", dir / "dangling",
         [&] {
             if (!corvane::testing::enterPrivateMountNamespace() ||
                 ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") != 0)
                 return false;
             corvane::testing::fillUp(full / "fill");
             return true;
         },
         (dir / "dangling").string() + ": fallocate: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = corvane::testing::textFromChild([&] {
            if (!c.prepare()) return std::string("cannot prepare");
            const std::size_t before = openDescriptors();
            const std::string failure = corvane::testing::failureOf([&] { CredentialsOutput output(c.output); });
            return failure + " / " + std::to_string(openDescriptors() - before) + " left open / " +
                   (std::filesystem::exists(full / "made") ? "made file left" : "nothing made left");
        });
        EXPECT_EQ(text, c.failure + " / 0 left open / nothing made left");
    }
    EXPECT_EQ(e2e::readFileBytes(roots), "old");
}

// Written in place (reached through a link, or in a directory that admits no new file), the
// credentials file holds the old content or the new one whenever the writer is killed.
TEST(CredentialsFileTest, AWriteInPlaceKilledAtAnyStepLeavesTheOldContentOrTheNew) {
    e2e::TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    const std::string inLocked = (dir / "locked" / "creds.json").string();
    const std::string target = (dir / "real.json").string();
    const std::string link = (dir / "link.json").string();
    std::filesystem::create_symlink(target, link);
    const Credentials old = credentials("old-user", "old.example.org", "old-and-longer-token");
    const Credentials fresh = credentials("u", "h", "t");
    struct Case {
        std::string name;
        std::string path;     // what the output is given
        std::string written;  // the file that receives the credentials
    };
    for (const Case& c : {Case{"through a link", link, target}, Case{"in a locked directory", inLocked, inLocked}}) {
        for (int count = 1;; ++count) {
            SCOPED_TRACE(c.name + ", killed after call " + std::to_string(count));
            ASSERT_LT(count, 1000) << "the write never ended";
            std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
            std::filesystem::remove(c.written);
            writeCredentialsFile(c.written, old);
            const e2e::LockedDirectory locked(dir / "locked");
            std::optional<CredentialsOutput> output;
            output.emplace(c.path);
            const corvane::testing::SignalledRun run = corvane::testing::runKilledAfterCall(
                [&] {
                    output->write(fresh);
                    return 0;
                },
                count);
            const Credentials found = readCredentialsFile(c.written);
            EXPECT_TRUE(found == old || found == fresh) << e2e::readFileBytes(c.written);
            if (!run.signalled) {
                EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
                EXPECT_EQ(e2e::readFileBytes(c.written), credentialsToEncoding(fresh));
                EXPECT_EQ(modeOf(c.written), 0600u);
                break;
            }
        }
    }
}

// ---- Bearer authorisation ------------------------------------------------------------------

TEST(BearerTest, AppendsOneHeaderAndKeepsTheRest) {
    matrixapi::Request bare;
    EXPECT_EQ(addAuthorizationHeader(AccessToken{"tok"}, bare).requestHeaders,
              (std::vector<matrixapi::Header>{{"Authorization", "Bearer tok"}}));
    EXPECT_EQ(addAuthorizationHeader(AccessToken{""}, bare).requestHeaders.at(0).second, "Bearer ");
    EXPECT_EQ(addAuthorizationHeader(AccessToken{"\xC3\xA9"}, bare).requestHeaders.at(0).second, "Bearer \xC3\xA9");

    matrixapi::Request busy = matrixapi::jsonRequest("GET", {"x"});
    busy.requestHeaders = {{"X-A", "1"}, {"Authorization", "Bearer old"}};
    const matrixapi::Request after = addAuthorizationHeader(AccessToken{"new"}, busy);
    EXPECT_EQ(after.requestHeaders, (std::vector<matrixapi::Header>{
                                        {"X-A", "1"}, {"Authorization", "Bearer old"}, {"Authorization", "Bearer new"}}));
    busy.requestHeaders.clear();
    matrixapi::Request withoutHeaders = after;
    withoutHeaders.requestHeaders.clear();
    EXPECT_EQ(withoutHeaders, busy);
}

TEST(BearerTest, TokenThatWouldInjectHeadersIsRefused) {
    for (const std::string& token : std::vector<std::string>{"a\r\nX: y", "a\nb", "a\rb", std::string("a\0b", 3)})
        EXPECT_THROW(addAuthorizationHeader(AccessToken{token}, matrixapi::Request{}), std::invalid_argument);
}

TEST(BearerTest, ModifierComesFromTheEnvironmentsCredentials) {
    const Credentials c = credentials("u", "h", "tok");
    const AuthorizationModifier modifier = askAuthorizationModifier(c);
    EXPECT_EQ(modifier.authorizationModifierToken, AccessToken{"tok"});
    EXPECT_EQ(applyAuthorization(modifier, matrixapi::Request{}).requestHeaders.at(0),
              (matrixapi::Header{"Authorization", "Bearer tok"}));
}

// ---- Password log-in -----------------------------------------------------------------------

class LoginTest : public ::testing::Test {
protected:
    MatrixApiClientFactory factory() {
        return [this](const matrixapi::RequestOptions& options, const HomeServer& homeServer) {
            ++clientsMade;
            requestedOptions = options;
            return matrixapi::newMatrixApiClientWithTransport(homeServer, fake.transport());
        };
    }

    Credentials logIn(const std::string& user, const std::string& server, const std::string& password) {
        return authenticateWith(factory(), Mxid{Username{user}, HomeServer{server}}, Password{password});
    }

    CapturedLog log;
    FakeTransport fake{&log};
    int clientsMade = 0;
    matrixapi::RequestOptions requestedOptions{Seconds{99}};
    // What follows a failure of a log-in as @bot:example.org that may have made a session.
    const std::string mayHaveMadeOne = ": a session may have been made on the homeserver; if it was, sign it out from "
                                       "the session list of a Matrix client logged in as @bot:example.org";
};

TEST_F(LoginTest, PostsOneRedactedRequestAndTakesTheCredentialsFromTheAnswer) {
    fake.answer(jsonResponse(200, R"({"user_id":"@Bot:other.org","access_token":"syt_secret","home_server":"matrix.org",)"
                                  R"("device_id":"D"})"));
    const Credentials c = logIn("bot", "example.org:8448", "hunter2");
    EXPECT_EQ(c, credentials("Bot", "matrix.org", "syt_secret"));
    EXPECT_EQ(requestedOptions, matrixapi::RequestOptions{});

    const auto sent = fake.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.method, "POST");
    EXPECT_EQ(sent[0].request.host, "example.org");
    EXPECT_EQ(sent[0].request.port, 8448);
    EXPECT_EQ(sent[0].request.path, "/_matrix/client/v3/login");
    EXPECT_EQ(sent[0].request.queryString, "");
    EXPECT_EQ(sent[0].body, R"({"password":"hunter2","type":"m.login.password","user":"bot"})");
    EXPECT_EQ(sent[0].request.requestHeaders,
              (std::vector<matrixapi::Header>{{"Accept", "application/json;charset=utf-8,application/json"},
                                              {"Content-Type", "application/json;charset=utf-8"}}));

    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[DEBUG][Corvane.Auth:"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] Creating request handler for \"example.org:8448\"…\n")) << lines[0];
    EXPECT_NE(lines[1].find("[DEBUG][Corvane.Auth:"), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("] Authenticating as \"@bot:example.org:8448\"…\n")) << lines[1];
    EXPECT_NE(lines[2].find("[DEBUG][Corvane.MatrixApi.Client:"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("requestBody = Just (\"<REDACTED LAZY BYTE STRING>\","), std::string::npos) << lines[2];
    EXPECT_EQ(sent[0].logLinesBefore, 3u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("syt_secret"), std::string::npos) << line;
    }
}

TEST_F(LoginTest, RefusedLogInIsOneFailureResponse) {
    fake.answer(jsonResponse(403, R"({"errcode":"M_FORBIDDEN","error":"Invalid password"})", "application/json",
                             "Forbidden"));
    try {
        logIn("bot", "example.org", "wrong");
        ADD_FAILURE() << "logged in";
    } catch (const matrixapi::ClientError& e) {
        EXPECT_EQ(e.failureStatusCode(), 403);
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("FailureResponse ")) << text;
        EXPECT_NE(text.find("requestBody = Just (()"), std::string::npos) << text;  // the body left out
        EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    }
    EXPECT_EQ(fake.sent().size(), 1u);
}

// A log-in that may have reached the homeserver may have made a session that no credentials name:
// its failure says so and how to end that session; a refusal and a request that went nowhere do not.
TEST_F(LoginTest, AFailureAfterWhichASessionMayExistSaysHowToSignItOut) {
    struct Case {
        std::string name;
        std::function<matrixapi::Response(const matrixapi::TransportRequest&)> answer;
        bool mayHaveMadeOne;
    };
    const auto answering = [](matrixapi::Response response) {
        return [response](const matrixapi::TransportRequest&) { return response; };
    };
    const auto failing = [](matrixapi::RequestReach reach) {
        return [reach](const matrixapi::TransportRequest&) -> matrixapi::Response {
            throw matrixapi::TransportError("Timeout was reached", reach);
        };
    };
    const std::vector<Case> cases = {
        {"a wrong password",
         answering(jsonResponse(403, R"({"errcode":"M_FORBIDDEN","error":"Invalid password"})")), false},
        {"no connection", failing(matrixapi::RequestReach::notSent), false},
        {"no answer in time", failing(matrixapi::RequestReach::maybeSent), true},
        {"a 5xx", answering(jsonResponse(502, "<html>Bad Gateway</html>", "text/html")), true},
        {"a 200 not understood", answering(jsonResponse(200, R"({"user_id":"@bot:h","access_token":"syt_secret"})")),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.onSend(c.answer);
        const std::string text = matrixapi::testing::clientErrorOf([&] { logIn("bot", "example.org", "pw"); }).what();
        EXPECT_EQ(text.ends_with(mayHaveMadeOne), c.mayHaveMadeOne) << text;
        EXPECT_EQ(text.find("syt_secret"), std::string::npos) << text;
    }
}

TEST_F(LoginTest, AnUnusableAnswerIsADecodeFailureThatHidesTheToken) {
    struct Case {
        std::string body;
        std::string message;
    };
    std::vector<Case> cases = {
        {R"({"user_id":"@bot:example.org","access_token":"syt_secret"})",
         "Error in $: parsing Corvane.MatrixApi.LoginResponse(LoginResponse) failed, key \"home_server\" not found"},
    };
    const auto answer = [](const std::string& token, const std::string& homeServer) {
        return R"({"user_id":"@bot:h","access_token":)" + json::encode(json::Value(token)) +
               R"(,"home_server":)" + json::encode(json::Value(homeServer)) + "}";
    };
    for (const std::string& token : unsendableTokens) cases.push_back({answer(token, "h"), unsendableTokenFailure});
    cases.push_back({answer(overlongToken, "h"), overlongTokenFailure});
    // A homeserver that no later command could send a request to: saved, it would make useless
    // credentials.
    for (const std::string homeServer :
         {"", "bad host", "h\x1b[2J", "h\nX: 1", "user@h", "h:99999", "h?q", "h:", "/ex%61mple.org:"}) {
        cases.push_back({answer("syt_secret", homeServer),
                         "Error in $['home_server']: no request could be sent there: Invalid base URL: https://" +
                             escapeControlCharacters(homeServer)});
    }
    // Nor one that DNS could never resolve: the refusal quotes only the start of a long one.
    const std::string refusal = "Error in $['home_server']: no request could be sent there: Invalid base URL: https://";
    cases.push_back({answer("syt_secret", std::string(100'000, 'h')),
                     refusal + std::string(92, 'h') + "… (the host name is longer than 253 bytes)"});
    cases.push_back({answer("syt_secret", std::string(64, 'l') + ".org"),
                     refusal + std::string(64, 'l') + ".org (a label of the host name is longer than 63 bytes)"});
    cases.push_back({answer("syt_secret", "a..b"), refusal + "a..b (a label of the host name is empty)"});
    // Nor one whose credentials, as written, would outgrow the room that the output was checked
    // for before the log-in: a homeserver's path, a user name, a token whose every byte is
    // escaped, together with a path that alone would fit.
    const auto tooLong = [](const std::string& bytes) {
        return "Error in $: its credentials would take " + bytes +
               " bytes, more than the 65536 that the output was checked to have room for";
    };
    cases.push_back({answer("syt_secret", "127.0.0.1:8448/" + std::string(70'000, 'p')), tooLong("70078")});
    cases.push_back(
        {R"({"user_id":"@)" + std::string(70'000, 'u') + R"(:h","access_token":"syt_secret","home_server":"h"})",
         tooLong("70061")});
    cases.push_back({answer(std::string(tokenByteLimit, '\\'), "h/" + std::string(32'800, 'p')), tooLong("65623")});
    cases.push_back({answer(std::string(tokenByteLimit, 't'), "h/" + std::string(49'098, 'p')), tooLong("65537")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        fake.answer(jsonResponse(200, c.body));
        try {
            logIn("bot", "example.org", "pw");
            ADD_FAILURE() << "logged in";
        } catch (const matrixapi::ClientError& e) {
            const auto* failure = std::get_if<matrixapi::DecodeFailure>(&e.kind());
            ASSERT_NE(failure, nullptr) << e.what();
            EXPECT_EQ(failure->decodeFailureMessage, c.message);
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("DecodeFailure ")) << text;
            EXPECT_NE(text.find("responseBody = <REDACTED>"), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with(mayHaveMadeOne))
                << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
            EXPECT_EQ(text.find("syt_secret"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(log.all().find("syt_secret"), std::string::npos);
}

// Up to credentials that fill the room the output was checked for (64 KiB) exactly.
TEST_F(LoginTest, TheLongestTokenAndAnyHomeServerThatRequestsCanUseAreTaken) {
    const std::string longest(tokenByteLimit, 't');
    const std::string fillsTheRoom = "h/" + std::string(49'097, 'p');
    const std::vector<std::string> homeServers = {"matrix.org", "matrix.org:8448", "[::1]:8448",
                                                  "127.0.0.1",  "h/base/",         fillsTheRoom};
    for (const std::string& homeServer : homeServers) {
        SCOPED_TRACE(homeServer.substr(0, 120));
        fake.answer(jsonResponse(200, R"({"user_id":"@bot:h","access_token":")" + longest + R"(","home_server":)" +
                                          json::encode(json::Value(homeServer)) + "}"));
        EXPECT_TRUE(logIn("bot", "example.org", "pw") == credentials("bot", homeServer, longest));
    }
    EXPECT_EQ(credentialsToEncoding(credentials("bot", fillsTheRoom, longest)).size(), 64u * 1024);
}

TEST_F(LoginTest, EmptyPasswordIsSent) {
    fake.answer(jsonResponse(200, R"({"user_id":"@bot:h","access_token":"t","home_server":"h"})"));
    logIn("bot", "h", "");
    EXPECT_EQ(fake.sent().at(0).body, R"({"password":"","type":"m.login.password","user":"bot"})");
}

TEST_F(LoginTest, InvalidHomeServerFailsBeforeAnythingIsSent) {
    try {
        authenticateWith(
            [](const matrixapi::RequestOptions& options, const HomeServer& homeServer) {
                return matrixapi::newMatrixApiClient(options, homeServer);
            },
            Mxid{Username{"bot"}, HomeServer{"bad host"}}, Password{"pw"});
        ADD_FAILURE() << "logged in";
    } catch (const matrixapi::InvalidBaseUrl& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid base URL: https://bad host");
    }
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Creating request handler for \"bad host\"…"), std::string::npos);
}

}  // namespace
}  // namespace corvane::auth
