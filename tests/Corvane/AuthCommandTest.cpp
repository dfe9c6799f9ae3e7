// The auth flow with the log-in and the credentials writer replaced: order of steps and log
// lines, where the password comes from, and what a failure leaves undone.

#include "Corvane/AuthCommand.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"
#include "support/InChild.h"
#include "support/LogLines.h"
#include "support/SignalAtFsync.h"
#include "support/TempDir.h"
#include "support/TracedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::app {
namespace {

using e2e::LogEntry;

const Mxid kMxid{Username{"u"}, HomeServer{"example.org:8448"}};
const auth::Credentials kCredentials{Username{"answer-user"}, HomeServer{"answer.example"},
                                     AccessToken{"token-never-logged"}};

class AuthCommandTest : public ::testing::Test {
protected:
    std::string logText;
    LogStateHandle log = newLogStateHandle([this](std::string_view line) { logText += line; },
                                           [] { return timespec{}; });
    std::optional<LoggerScope> scope;
    e2e::TempDir dir{"corvane-auth-command-test"};

    std::vector<std::pair<Mxid, Password>> logins;
    std::vector<std::pair<std::string, auth::Credentials>> saved;
    std::function<auth::Credentials()> answer = [] { return kCredentials; };
    std::function<void()> open = [] {};
    std::function<void()> save = [] {};
    std::vector<std::pair<std::string, std::size_t>> opened;  // path, log-ins made before

    void SetUp() override {
        setLogLevel(log, LogLevel::LevelDebug);
        logText.clear();  // the level step's own line
        scope.emplace(log);
    }

    AuthCommandEffects effects() {
        return AuthCommandEffects{[this](const Mxid& mxid, const Password& password) {
                                      logins.emplace_back(mxid, password);
                                      return answer();
                                  },
                                  [this](const std::string& path, const StandardInputRole&) -> CredentialsSaver {
                                      open();
                                      opened.emplace_back(path, logins.size());
                                      return [this, path](const auth::Credentials& credentials) {
                                          save();
                                          saved.emplace_back(path, credentials);
                                      };
                                  }};
    }

    static options::AuthOptions optionsWith(options::PasswordSource password, std::string output = "/dev/stdout") {
        return options::AuthOptions{kMxid, std::move(password), std::move(output), LogLevel::LevelDebug};
    }

    // (level, message) of each entry, all from the command's own module.
    std::vector<std::pair<std::string, std::string>> entries() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const LogEntry& entry : e2e::parseLogEntries(logText)) {
            EXPECT_EQ(entry.module, "Corvane.App") << e2e::describe(entry);
            out.emplace_back(entry.level, entry.message);
        }
        return out;
    }
};

TEST_F(AuthCommandTest, PasswordOptionRunsEveryStepInOrderAndSavesTheAnswerUnchanged) {
    // The output path shows quoted with escapes, as written.
    runAuthCommandWith(effects(), optionsWith(Password{" pass word "}, "out \"x\" \xC3\xA9.json"));

    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].first, kMxid);
    EXPECT_EQ(logins[0].second, Password{" pass word "});  // nothing trimmed
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "out \"x\" \xC3\xA9.json");
    EXPECT_EQ(saved[0].second, kCredentials);
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(entries(),
              (Entries{{"INFO", "Running authentication…"},
                       {"DEBUG", "MXID: \"@u:example.org:8448\""},
                       {"DEBUG", "Password for \"@u:example.org:8448\" was provided as an option argument"},
                       {"DEBUG", "Received credentials"},
                       {"DEBUG", "Saving credentials to \"out \\\"x\\\" \\233.json\"…"},
                       {"INFO", "Success!"}}));
    EXPECT_EQ(logText.find("pass word"), std::string::npos);
    EXPECT_EQ(logText.find("token-never-logged"), std::string::npos);
}

TEST_F(AuthCommandTest, PasswordFileGivesItsFirstLineAfterTheReadingLine) {
    struct Case {
        std::string content;
        std::string password;
    };
    const std::vector<Case> cases{
        {"secret\nsecond line\n", "secret"},
        {"secret\r\nsecond", "secret\r"},  // no newline translation
        {"\nrest", ""},                    // an empty first line is an empty password
        {"no line feed", "no line feed"},
        {"p\xC3\xA4sswort\n", "p\xC3\xA4sswort"},
    };
    const std::string path = dir.write("pw \"1\" \xC3\xA9", "").string();
    std::string quotedPath;
    showTextLiteral(quotedPath, path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        dir.write("pw \"1\" \xC3\xA9", c.content);
        logins.clear();
        logText.clear();
        runAuthCommandWith(effects(), optionsWith(options::SourceFile{path}));
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].second, Password{c.password});
        auto logged = entries();
        ASSERT_EQ(logged.size(), 6u);
        EXPECT_EQ(logged[2], (std::pair<std::string, std::string>{
                                 "DEBUG", "Reading password for \"@u:example.org:8448\" from " + quotedPath + "…"}));
        EXPECT_EQ(logged[3].second, "Received credentials");
    }
}

TEST_F(AuthCommandTest, AnUnusablePasswordFileEndsTheCommandBeforeTheLogIn) {
    struct Case {
        std::string name;
        std::optional<std::string> content;  // nullopt: no such file
        std::string errorEnd;
    };
    std::filesystem::create_directory(dir / "a directory");
    const std::vector<Case> cases{
        {"empty", "", ": read first line: end of file"},
        {"missing", std::nullopt, ""},
        {"a directory", std::nullopt, ""},
        {"not UTF-8", "\xFF\xFE\n", ""},
        {"longer than a line may be", std::string(lineByteLimit + 1, 'a'),
         ": read first line: longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content) dir.write(c.name, *c.content);
        const std::string path = (dir / c.name).string();
        logText.clear();
        try {
            runAuthCommandWith(effects(), optionsWith(options::SourceFile{path}));
            ADD_FAILURE() << "no failure";
        } catch (const FileError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
            if (!c.errorEnd.empty()) {
                EXPECT_EQ(text, path + c.errorEnd);
            }
        }
        EXPECT_TRUE(logins.empty());
        EXPECT_TRUE(saved.empty());
        auto logged = entries();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back().second.rfind("Reading password for ", 0), 0u);
    }
}

TEST_F(AuthCommandTest, AFailedLogInPassesOnUnchangedAndSavesNothing) {
    answer = []() -> auth::Credentials {
        throw matrixapi::ClientError(matrixapi::ConnectionError{"refused"});
    };
    EXPECT_THROW(runAuthCommandWith(effects(), optionsWith(Password{"pw"})), matrixapi::ClientError);
    EXPECT_EQ(logins.size(), 1u);  // tried once, never again
    EXPECT_TRUE(saved.empty());
    auto logged = entries();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().second, "Password for \"@u:example.org:8448\" was provided as an option argument");
}

TEST_F(AuthCommandTest, TheOutputIsCheckedBeforeTheLogInAndAnUnusableOneEndsTheCommand) {
    runAuthCommandWith(effects(), optionsWith(Password{"pw"}, "creds.json"));
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::size_t>>{{"creds.json", 0}}));

    open = [] { throw FileError("/no/such/dir/creds.json", "create temporary file", "No such file or directory", ENOENT); };
    logins.clear();
    saved.clear();
    logText.clear();
    EXPECT_THROW(runAuthCommandWith(effects(), optionsWith(Password{"pw"}, "/no/such/dir/creds.json")), FileError);
    EXPECT_TRUE(logins.empty());
    EXPECT_TRUE(saved.empty());
    auto logged = entries();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().second, "Password for \"@u:example.org:8448\" was provided as an option argument");
}

TEST_F(AuthCommandTest, AFailedSaveIsNoSuccess) {
    save = [] { throw FileError("/no/such/dir/creds.json", "open", "No such file or directory", ENOENT); };
    EXPECT_THROW(runAuthCommandWith(effects(), optionsWith(Password{"pw"}, "/no/such/dir/creds.json")), FileError);
    auto logged = entries();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().second, "Saving credentials to \"/no/such/dir/creds.json\"…");
}

// The real output, watched for the termination signals: one that comes while the output is checked
// or written waits until that is done, so that it never cuts a save short where it would leave
// the new file behind or give back a file that is being written. During the check, what the output
// made and nothing wrote is then given back, and the process ends by the signal; once the save is
// done, the credentials are whole in place and the run has succeeded: it ends with status 0, never
// by the signal, so that no caller logs in a second time. Every signal whose default ends the
// process does so, SIGQUIT, SIGUSR1 and a fault signal that another process sent as SIGTERM.
TEST(WatchedOutputTest, ATerminationSignalDuringTheCheckOrTheSaveWaitsForItThenEnds) {
    e2e::TempDir dir{"corvane-auth-command-test"};
    std::filesystem::create_symlink(dir / "made.json", dir / "link.json");
    struct Case {
        std::string name;
        int signalNumber;
        std::string output;
        bool saved;        // whether the save follows the check, or a log-in that never ends
        std::string left;  // the files in dir afterwards, with what each holds
    };
    const std::string written = auth::credentialsToEncoding(kCredentials);
    const std::vector<Case> cases = {
        // The check flushes the new file it tries the directory with: a signal then leaves nothing.
        {"during the check of a new name", SIGTERM, (dir / "creds.json").string(), false, "link.json\n"},
        {"a quit during the check of a new name", SIGQUIT, (dir / "creds.json").string(), false, "link.json\n"},
        {"a user's signal during the check of a new name", SIGUSR1, (dir / "creds.json").string(), false,
         "link.json\n"},
        // Through a dangling link, the first flush is the save's, into what the check made.
        {"during the save through a dangling link", SIGTERM, (dir / "link.json").string(), true,
         "link.json\nmade.json: " + written + "\n"},
        {"a sent abort during the check of a new name", SIGABRT, (dir / "creds.json").string(), false,
         "link.json\n"},
        {"a sent segmentation fault during the save through a dangling link", SIGSEGV, (dir / "link.json").string(),
         true, "link.json\nmade.json: " + written + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const corvane::testing::SignalledRun run = corvane::testing::runSignalledAtFirstFsync(
            [&] {
                ::alarm(20);  // a signal that ends nothing ends the child so, and the test fails
                const CredentialsSaver save = realAuthCommandEffects().authCommandOpenOutput(c.output, StandardInputRole());
                if (!c.saved) ::pause();
                save(kCredentials);
                ::pause();  // only the signal, taken by the watch, ends the run now
                return 3;
            },
            c.signalNumber);
        EXPECT_TRUE(run.signalled) << "nothing was flushed";
        if (c.saved)
            EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        else
            EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signalNumber) << run.waitStatus;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string left;
        for (const std::string& name : names) {
            left += name + (std::filesystem::is_symlink(dir / name) ? "" : ": " + e2e::readFileBytes(dir / name)) + "\n";
            if (name != "link.json") std::filesystem::remove(dir / name);
        }
        EXPECT_EQ(left, c.left);
    }
}

// Whether the system call is the one that pause(3) makes.
bool isPause(long call) {
#ifdef SYS_pause
    return call == SYS_pause;
#else
    return call == SYS_ppoll;
#endif
}

// A signal that comes during the check ends the run before any log-in starts, however late the
// watch takes it: nothing went out, so nothing is said of a session. The signal is sent while the
// check is held at its fsync, and the watch's thread is held where it would read the signal until
// the command's own thread has stopped before the log-in (pause) or begun it (connect), which it
// must not.
TEST(WatchedOutputTest, ASignalDuringTheCheckKeepsTheLogInFromStarting) {
    e2e::TempDir dir{"corvane-auth-command-test"};
    const std::string log = (dir / "log").string();
    bool sent = false;
    bool watchHeld = false;
    bool released = false;
    bool connected = false;
    const int status = corvane::testing::runTracedHolding(
        [&] {
            ::alarm(20);  // a log-in that nothing stops ends the child so, and the test fails
            const int error = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (error < 0 || ::dup2(error, STDERR_FILENO) < 0) return 2;
            const AuthCommandEffects effects = realAuthCommandEffects();
            const CredentialsSaver save = effects.authCommandOpenOutput((dir / "creds.json").string(), StandardInputRole());
            effects.authCommandAuthenticate(Mxid{Username{"u"}, HomeServer{"127.0.0.1:1"}}, Password{"secret"});
            return 3;
        },
        SIGTERM,
        [&](const corvane::testing::CallStop& stop) {
            using corvane::testing::AtCall;
            if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY) return AtCall::Resume;
            const auto call = static_cast<long>(stop.call.entry.nr);
            if (!sent) {
                if (call == SYS_fsync) sent = ::kill(stop.child, SIGTERM) == 0;
                return AtCall::Resume;
            }
            // Only the watch runs beside the command's thread before the log-in.
            if (stop.thread != stop.child && call == SYS_read && !watchHeld) {
                watchHeld = true;
                return AtCall::Hold;
            }
            if (stop.thread == stop.child && (isPause(call) || call == SYS_connect)) {
                released = true;
                connected = call == SYS_connect;
                return AtCall::ReleaseHeld;
            }
            return AtCall::Resume;
        });
    EXPECT_TRUE(sent) << "nothing was flushed";
    EXPECT_TRUE(released) << "the command's thread neither stopped nor logged in";
    EXPECT_FALSE(connected) << "the log-in began after the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(e2e::readFileBytes(log), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "creds.json"));
}

// Once the credentials are whole in place, no signal ends the run by it, even one that comes after
// the output and its watch have gone, on the way to the exit: it waits, and the exit drops it.
TEST(WatchedOutputTest, ASignalAfterTheSavedOutputHasGoneWaitsForTheExit) {
    e2e::TempDir dir{"corvane-auth-command-test"};
    const std::string output = (dir / "creds.json").string();
    const std::string lived = corvane::testing::textFromChild([&] {
        realAuthCommandEffects().authCommandOpenOutput(output, StandardInputRole())(kCredentials);
        ::kill(::getpid(), SIGTERM);
        return std::string("lived on");
    });
    EXPECT_EQ(lived, "lived on");
    EXPECT_EQ(e2e::readFileBytes(output), auth::credentialsToEncoding(kCredentials));
}

// A write that waits for a reader who reads nothing (a FIFO or a pipe left full) has nothing to
// give back, and is ended by a termination signal at once, as it would be without the watch.
TEST(WatchedOutputTest, ATerminationSignalEndsAWriteThatWaitsForItsReader) {
    e2e::TempDir dir{"corvane-auth-command-test"};
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int fifoWriter = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_TRUE(fifoReader >= 0 && fifoWriter >= 0);
    struct Case {
        std::string name;
        std::string output;
        int writer;  // the end that the output reaches, filled up before the run
    };
    const std::vector<Case> cases = {
        {"a FIFO", fifo, fifoWriter},
        {"standard output on a pipe", "/dev/stdout", pipeEnds[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::fcntl(c.writer, F_SETFL, O_NONBLOCK), 0);
        const std::string full(4096, 'x');
        while (::write(c.writer, full.data(), full.size()) > 0) {
        }
        struct stat reached {};
        ASSERT_EQ(::fstat(c.writer, &reached), 0);
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
            [&] {
                ::alarm(20);  // a write that the signal leaves waiting ends the child so, and the test fails
                if (c.output == "/dev/stdout" &&
                    (::fcntl(c.writer, F_SETFL, 0) != 0 || ::dup2(c.writer, STDOUT_FILENO) < 0))
                    return 2;
                const CredentialsSaver save = realAuthCommandEffects().authCommandOpenOutput(c.output, StandardInputRole());
                save(kCredentials);
                return 0;
            },
            SIGTERM,
            [&](const corvane::testing::CallStop& stop) {
                if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || stop.call.entry.nr != SYS_write) return false;
                const std::string written =
                    "/proc/" + std::to_string(stop.thread) + "/fd/" + std::to_string(stop.call.entry.args[0]);
                struct stat status {};
                return ::stat(written.c_str(), &status) == 0 && status.st_dev == reached.st_dev &&
                       status.st_ino == reached.st_ino;
            },
            [](pid_t child) { ::kill(child, SIGTERM); });
        EXPECT_TRUE(run.signalled) << "nothing was written there";
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGTERM) << run.waitStatus;
    }
    for (const int fd : {fifoReader, fifoWriter, pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

}  // namespace
}  // namespace corvane::app
