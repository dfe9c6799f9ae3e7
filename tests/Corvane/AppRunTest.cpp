// The real binary, run to its end: what each way of ending writes to standard output and
// standard error, and the exit status.

#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program. run passes it on, so the child
// gets the environment of the test process.
extern char** environ;

namespace corvane {
namespace {

using e2e::LogEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Where the child's standard output goes: a pipe that run reads, a pipe without a reader, where a
// write fails with EPIPE, or /dev/full, where it fails with ENOSPC.
enum class Output { Captured, ClosedPipe, Full };

struct Run {
    std::vector<std::string> args;
    // Only what the child sees as argv[0]. The file executed is CORVANE_BINARY whatever this says.
    std::string argv0 = "corvane";
    Output output = Output::Captured;
    // When set: standard input is a pipe that stays open, and SIGINT is sent once standard
    // error holds this text.
    std::string interruptAfter{};
};

// A normal exit sets exitCode and leaves signal at 0; an end by a signal sets signal and leaves
// exitCode at -1.
struct Ended {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
};

// The message comes from errno, so this fits only calls that report through it. posix_spawn
// returns its error number instead, which is why run tests its result separately.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Starts the binary with default signal dispositions, /dev/null as standard input, and reads
// what it writes until it ends.
Ended run(const Run& request) {
    int out[2], err[2], in[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
    // on 0, 1 and 2 survive. A child that inherited in[1] would hold its own standard input open.
    check(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 && ::pipe2(in, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.interruptAfter.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        // The parent keeps in[1] until the output has ended, so a child that reads here blocks
        // instead of seeing end of file, and is still waiting when the signal arrives.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    if (request.output == Output::Full) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. Were the tests started with SIGPIPE or SIGINT
    // ignored, the broken pipe and interrupt cases would otherwise depend on that.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask is inherited too; with SIGINT blocked, the interrupt would stay pending.
    // Neither this set nor the one above takes effect without its flag below.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> arguments{request.argv0};
    arguments.insert(arguments.end(), request.args.begin(), request.args.end());
    // These pointers refer into the strings of arguments, which must therefore stay unchanged
    // until the spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The reading end of a closed pipe goes away before the child writes.
    if (request.output == Output::ClosedPipe) ::close(out[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, CORVANE_BINARY, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");

    Ended ended;
    bool interrupted = false;
    std::vector<pollfd> fds{{err[0], POLLIN, 0}};
    // For ClosedPipe out[0] is closed by now, and its number may already belong to another
    // descriptor. Otherwise both pipes are watched together, so that the child cannot block on a
    // full one while run waits for the other.
    if (request.output != Output::ClosedPipe) fds.push_back({out[0], POLLIN, 0});
    // Ends when each pipe has reached end of file, which needs every writing end closed. Had the
    // parent kept out[1] or err[1], this would wait on itself.
    while (!fds.empty()) {
        // The 20 seconds bound a silence, not the whole run: any output starts the wait anew.
        int ready = ::poll(fds.data(), fds.size(), 20000);
        check(ready >= 0 || errno == EINTR, "poll");
        if (ready == 0 && !ended.timedOut) {
            // A run that hangs must not hang the tests.
            ::kill(pid, SIGKILL);
            // Set once, so that later waits send no second kill. The loop goes on, because the
            // child's death closes its pipe ends and what it wrote before is still collected.
            ended.timedOut = true;
        }
        for (std::size_t i = 0; i < fds.size();) {
            // Not only POLLIN counts: a pipe whose writers are gone reports POLLHUP, without being
            // asked, and the read then returns 0.
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == err[0] ? ended.standardError : ended.standardOutput).append(buffer, n);
                // Searches all the text so far and not just this chunk, since the awaited text may
                // be cut between two reads. The flag keeps the signal to a single one.
                if (!interrupted && !request.interruptAfter.empty() &&
                    ended.standardError.find(request.interruptAfter) != std::string::npos) {
                    ::kill(pid, SIGINT);
                    interrupted = true;
                }
                ++i;
            } else {
                ::close(fds[i].fd);
                // The next entry moves into place i, so i is not advanced here.
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    ::close(in[1]);
    int status = 0;
    // Waiting only after the pipes are drained means the child cannot be stuck on a full pipe at
    // this point. It also reaps the child, so no zombie stays behind.
    check(::waitpid(pid, &status, 0) == pid, "waitpid");
    if (WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

// "[LEVEL][Module] message" for log lines, the bare text for any other line.
std::vector<std::string> errorLines(const Ended& ended) {
    std::vector<std::string> out;
    for (const LogEntry& entry : e2e::parseLogEntries(ended.standardError)) {
        out.push_back(entry.level.empty() ? entry.message : "[" + entry.level + "][" + entry.module + "] " + entry.message);
    }
    return out;
}

// Expected lines of a run at debug level. This one comes first although the next two were logged
// earlier: those waited in the queue until the level was known.
const std::string levelSet =
    "[DEBUG][Corvane.Log] Handling the log messages queue after initializing log level to: Just LevelDebug";
const std::string starting = "[DEBUG][Corvane.App] Starting the application…";
const std::string parsing = "[DEBUG][Corvane.App] Parsing the command-line arguments…";
// This and the next line show in the usage error and help runs, where no command gets to set the
// level. When a command does run, its own opening line follows the parsing line directly.
const std::string forceRequest = "[DEBUG][Corvane.Log] Received a request to force log level initialization…";
const std::string forcing = "[DEBUG][Corvane.Log] Forcing log initialization to debug level…";

// A command that fails after the command line has been read: its credentials file is missing.
std::vector<std::string> failingCommand(std::vector<std::string> extra) {
    std::vector<std::string> args{"edit-message", "-a", "/nonexistent/credentials.json", "-r", "!room:example.org",
                                  "--id", "$event", "-m", "new"};
    // Appended last, so a test can add a level option. Without one the run logs at debug level.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// ---------------------------------------------------------------------------------------------

TEST(AppRunTest, NoArgumentsIsAUsageErrorWithTheQueuedLogAfterIt) {
    Ended ended = run({.args = {}});
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_THAT(ended.standardOutput, IsEmpty());
    // The exact list also fixes the order: the usage text is out before any queued log line.
    EXPECT_THAT(errorLines(ended),
                ElementsAre("A command is required", "Usage: corvane [OPTIONS] COMMAND",
                            "Run with --help for more information.", levelSet, starting, parsing, forceRequest, forcing,
                            "[ERROR][Corvane.App] Application failed with: ExitFailure 1"));
}

TEST(AppRunTest, UsageErrorOfACommand) {
    Ended ended = run({.args = {"start", "-a", "c.json"}});
    EXPECT_EQ(ended.exitCode, 1);
    std::vector<std::string> lines = errorLines(ended);
    // An assertion that stops the test, because lines[1] must exist before it is read.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "--bot-config is required");
    EXPECT_THAT(lines[1], StartsWith("Usage: corvane start"));
    EXPECT_EQ(lines.back(), "[ERROR][Corvane.App] Application failed with: ExitFailure 1");
}

TEST(AppRunTest, HelpGoesToStandardOutputAndEndsWithStatusZero) {
    // Only the first list names its type; the element type of the range is deduced from it, and
    // the bare braces convert to it.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"start", "--help"}, {"auth", "-h"},
                                          {"send-message", "--help"}, {"edit-message", "--help"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        Ended ended = run({.args = args});
        EXPECT_EQ(ended.exitCode, 0);
        EXPECT_THAT(ended.standardOutput, HasSubstr("Usage: corvane"));
        EXPECT_THAT(ended.standardOutput, HasSubstr("Show this help text"));
        EXPECT_THAT(errorLines(ended), ElementsAre(levelSet, starting, parsing, forceRequest, forcing,
                                                   "[DEBUG][Corvane.App] Application exits with: ExitSuccess"));
    }
    // These look for values in the printed help, so a change of a value or of its format shows
    // here: one duration has three decimals, the other none.
    Ended start = run({.args = {"start", "--help"}});
    EXPECT_THAT(start.standardOutput, HasSubstr("=10"));
    EXPECT_THAT(start.standardOutput, HasSubstr("=30.000 second(s)"));
    EXPECT_THAT(start.standardOutput, HasSubstr("=60 second(s)"));
    EXPECT_THAT(start.standardOutput, HasSubstr("=\"debug\""));
}

TEST(AppRunTest, FailingCommandEndsWithTheErrorLoggedOnceAndALastLine) {
    Ended ended = run({.args = failingCommand({})});
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_THAT(ended.standardOutput, IsEmpty());
    std::vector<LogEntry> entries = e2e::parseLogEntries(ended.standardError);
    // Keeps the fixed indexes below in range. With exactly five entries, index 3 and size() - 2
    // would be the same entry.
    ASSERT_GE(entries.size(), 5u);
    std::vector<std::string> lines = errorLines(ended);
    // The level's own line first, then the queue in its order.
    EXPECT_EQ(lines[0], levelSet);
    EXPECT_EQ(lines[1], starting);
    EXPECT_EQ(lines[2], parsing);
    // The command's opening line comes first among its own.
    EXPECT_EQ(lines[3], "[INFO][Corvane.App] Running edit message command…");
    // One failure line from the handler, then the last line with the same text.
    const LogEntry& failure = entries[entries.size() - 2];
    EXPECT_EQ(failure.level, "ERROR");
    EXPECT_EQ(failure.module, "Corvane.App");
    ASSERT_THAT(failure.message, StartsWith("Application failed with: "));
    // The failure text is taken from the log entry rather than spelled out, so the test holds the
    // two lines to each other: "Application failed with: X" must be followed by "corvane: X".
    const std::string text = failure.message.substr(std::string("Application failed with: ").size());
    EXPECT_EQ(lines.back(), "corvane: " + text);
    int failureLines = 0;
    // Each comparison adds 0 or 1. The last line starts with the program name instead of this
    // prefix, so it does not count.
    for (const std::string& line : lines) failureLines += line.find("Application failed with: ") != std::string::npos;
    EXPECT_EQ(failureLines, 1);
}

TEST(AppRunTest, LevelsFilterTheHandlersLineButNeverTheLastLine) {
    Ended atError = run({.args = failingCommand({"-l", "error"})});
    EXPECT_EQ(atError.exitCode, 1);
    std::vector<LogEntry> entries = e2e::parseLogEntries(atError.standardError);
    ASSERT_EQ(entries.size(), 2u) << e2e::describe(entries);
    EXPECT_EQ(entries[0].level, "ERROR");
    EXPECT_THAT(entries[0].message, StartsWith("Application failed with: "));
    // An empty level marks a line that is no log entry, which is why the level set for the log
    // does not hold it back.
    EXPECT_EQ(entries[1].level, "");
    EXPECT_THAT(entries[1].message, StartsWith("corvane: "));

    Ended off = run({.args = failingCommand({"--log-level", "off"})});
    EXPECT_EQ(off.exitCode, 1);
    // At "error" two entries were left; "off" removes the handler's as well. Stopping here on any
    // other count also keeps back() below from an empty string.
    ASSERT_EQ(e2e::parseLogEntries(off.standardError).size(), 1u) << off.standardError;
    EXPECT_THAT(off.standardError, StartsWith("corvane: "));
    EXPECT_EQ(off.standardError.back(), '\n');
}

TEST(AppRunTest, LastLineNamesTheProgramByTheLastPartOfItsPath) {
    // With the log off, the last line is all of standard error, so its beginning can be tested
    // directly.
    for (std::string argv0 : {"/usr/local/bin/corvane", "./corvane"}) {
        Ended ended = run({.args = failingCommand({"-l", "off"}), .argv0 = argv0});
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_THAT(ended.standardError, StartsWith("corvane: ")) << argv0;
    }
    // The name follows argv[0] and not the file executed: "/opt/bin/bot" gives "bot: " from the
    // same binary.
    Ended renamed = run({.args = failingCommand({"-l", "off"}), .argv0 = "/opt/bin/bot"});
    EXPECT_THAT(renamed.standardError, StartsWith("bot: "));
}

// An option value or a file path from the command line reaches standard error unquoted, in the
// usage error or in the failure line and the last line: its control characters and bytes that
// are not UTF-8 are escaped, so it can neither forge a line nor reach the terminal; the rest,
// non-ASCII text included, stays.
TEST(AppRunTest, OutsideTextReachesStandardErrorEscaped) {
    // The literal is split before "2J" because a hex escape takes in every hex digit after it, so
    // the 2 would join \x9B. Standing alone, that byte is not valid UTF-8, while C3 A9 is a whole
    // code point.
    const std::string forged = "\n[ERROR][Corvane.App] forged\x1B]0;title\x07\x9B" "2J caf\xC3\xA9";
    // The byte 9B shows as U+FFFD, 65533 in decimal. The digit 2 right after it would read as part
    // of that number, so \& parts them: \65533\&2J.
    const std::string shown = "\\n[ERROR][Corvane.App] forged\\ESC]0;title\\a\\65533\\&2J caf\xC3\xA9";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expectedLines;  // the lines expected among standard error's
    };
    const std::string missingShown = "/nonexistent/c" + shown + ".json: open: No such file or directory";
    const std::vector<Case> cases = {
        {{"start", "-a", "c.json", "-c", "b.yaml", "--retry-delay", "1" + forged},
         {"--retry-delay: cannot parse value `1" + shown + "'"}},
        {{"send-message", "-a", "c.json", "-r", "!r:h", "-m", "m", "-l", "debug" + forged},
         {"--log-level: cannot parse value `debug" + shown + "'"}},
        {{"edit-message", "-a", "/nonexistent/c" + forged + ".json", "-r", "!room:example.org", "--id", "$event", "-m",
          "new", "-l", "error"},
         {"[ERROR][Corvane.App] Application failed with: " + missingShown, "corvane: " + missingShown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Ended ended = run({.args = c.args});
        EXPECT_EQ(ended.exitCode, 1);
        for (const std::string& line : c.expectedLines) EXPECT_THAT(errorLines(ended), ::testing::Contains(line));
        // These three search the raw output, not the parsed lines: for the escape character, for a
        // line break before the forged entry, and for the byte 9B, which the kept C3 A9 does not
        // contain.
        EXPECT_THAT(ended.standardError, ::testing::Not(HasSubstr("forged\x1B")));
        EXPECT_THAT(ended.standardError, ::testing::Not(HasSubstr("\n[ERROR][Corvane.App] forged")));
        EXPECT_THAT(ended.standardError, ::testing::Not(HasSubstr("\x9B")));
    }
}

TEST(AppRunTest, BrokenPipeOnStandardOutputEndsWithStatusZero) {
    Ended ended = run({.args = {"--help"}, .output = Output::ClosedPipe});
    // SIGPIPE has its default action at the start of the child, so a signal of 0 means the program
    // itself kept the write from killing it.
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_THAT(ended.standardError, ::testing::Not(HasSubstr("\ncorvane: ")));
}

TEST(AppRunTest, AFailedWriteToStandardOutputIsAFailure) {
    // The same arguments end with status 0 when the output can be written, so the status 1 here
    // comes from the write alone.
    Ended ended = run({.args = {"--help"}, .output = Output::Full});
    EXPECT_EQ(ended.exitCode, 1);
    std::vector<std::string> lines = errorLines(ended);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "[ERROR][Corvane.App] Application failed with: <stdout>: write: No space left on device");
    EXPECT_EQ(lines.back(), "corvane: <stdout>: write: No space left on device");
}

TEST(AppRunTest, AnInterruptEndsTheProcessByTheSignalWithoutAFailureLine) {
    // auth waits for its password on standard input, which stays open.
    Ended ended = run({.args = {"auth", "-u", "@bot:example.org"}, .interruptAfter = "Running authentication…"});
    // Rules out an end by the time-out's SIGKILL. The -1 below then shows that the process died of
    // SIGINT itself, rather than catching it and exiting with a status of its own.
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, -1);
    EXPECT_EQ(ended.signal, SIGINT);
    EXPECT_THAT(ended.standardError, ::testing::Not(HasSubstr("Application failed with")));
    EXPECT_THAT(ended.standardError, ::testing::Not(HasSubstr("\ncorvane: ")));
}

}  // namespace
}  // namespace corvane
