#include "Corvane/App.h"

#include "support/InChild.h"
#include "support/LogLines.h"
#include "support/SocketInput.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace corvane::app {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A log state of its own, installed for the test, whose lines are kept.
class CapturedLog {
public:
    CapturedLog()
        : lines_(std::make_shared<std::vector<std::string>>()),
          handle_(newLogStateHandle([lines = lines_](std::string_view line) { lines->emplace_back(line); })),
          scope_(handle_) {}

    const LogStateHandle& handle() const { return handle_; }
    const std::vector<std::string>& lines() const { return *lines_; }

    // The lines without their time, source line and thread: "[LEVEL][Module] message".
    std::vector<std::string> messages() const {
        std::string text;
        for (const std::string& line : *lines_) text += line;
        std::vector<std::string> out;
        for (const e2e::LogEntry& entry : e2e::parseLogEntries(text)) {
            EXPECT_FALSE(entry.level.empty()) << "not a log line: " << entry.message;
            out.push_back("[" + entry.level + "][" + entry.module + "] " + entry.message);
        }
        return out;
    }

private:
    std::shared_ptr<std::vector<std::string>> lines_;
    LogStateHandle handle_;
    LoggerScope scope_;
};

// Runs handleAppException over the exception in `failure` and returns what it threw on; the
// handler must throw the very same object.
std::exception_ptr handled(const LogStateHandle& log, const std::exception_ptr& failure) {
    const void* original = nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        original = &e;
    } catch (...) {
    }
    try {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            handleAppException(log);
        }
    } catch (const std::exception& e) {
        if (original) {
            EXPECT_EQ(&e, original) << "not the same exception object";
        }
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "handleAppException returned";
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The top-level handler

TEST(AppTest, HandlerForcesTheLogAndLogsARequestedSuccessAtDebug) {
    CapturedLog log;
    logDebug(logModule, "Starting the application…");
    handled(log.handle(), std::make_exception_ptr(ExitRequest(0)));
    EXPECT_THAT(log.messages(),
                ElementsAre("[DEBUG][Corvane.Log] Handling the log messages queue after initializing log level to: "
                            "Just LevelDebug",
                            "[DEBUG][Corvane.App] Starting the application…",
                            "[DEBUG][Corvane.Log] Received a request to force log level initialization…",
                            "[DEBUG][Corvane.Log] Forcing log initialization to debug level…",
                            "[DEBUG][Corvane.App] Application exits with: ExitSuccess"));
}

TEST(AppTest, HandlerLogsEveryOtherFailureAtError) {
    struct Case {
        std::exception_ptr failure;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(ExitRequest(1)), "ExitFailure 1"},
        {std::make_exception_ptr(UserError("bad file")), "user error (bad file)"},
        {std::make_exception_ptr(FileError("p", "open", "No such file or directory", ENOENT)),
         "p: open: No such file or directory"},
        {std::make_exception_ptr(std::runtime_error("boom")), "boom"},
        {std::make_exception_ptr(42), "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CapturedLog log;
        setLogLevel(log.handle(), LogLevel::LevelError);
        std::exception_ptr rethrown = handled(log.handle(), c.failure);
        EXPECT_TRUE(rethrown);
        EXPECT_THAT(log.messages(), ElementsAre("[ERROR][Corvane.App] Application failed with: " + c.text));
    }
}

TEST(AppTest, HandlerKeepsTheLevelAndIsSilentWhenLoggingIsOff) {
    CapturedLog log;
    setLogLevel(log.handle(), std::nullopt);
    handled(log.handle(), std::make_exception_ptr(UserError("x")));
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(readLogState(log.handle()), LogState(Initialized{std::nullopt}));
}

TEST(AppTest, HandlerLetsAnInterruptPassUnlogged) {
    CapturedLog log;
    std::exception_ptr rethrown = handled(log.handle(), std::make_exception_ptr(Interrupted()));
    EXPECT_THROW(std::rethrow_exception(rethrown), Interrupted);
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(readLogState(log.handle()), LogState(PreInit{}));
}

TEST(AppTest, CommandRunsUnderItsLogLevel) {
    CapturedLog log;
    logDebug(logModule, "queued before the level");
    // The command fails at once: its credentials file does not exist.
    options::AppCommand command = options::AppCommandEditMessage{options::EditMessageOptions{
        "/nonexistent/credentials.json", ServerlessRoomId{"r"}, EventId{"$e"}, std::nullopt,
        options::BodySource("m"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, LogLevel::LevelError}};
    EXPECT_ANY_THROW(runAppCommand(log.handle(), command));
    EXPECT_EQ(readLogState(log.handle()), LogState(Initialized{LogLevel::LevelError}));
    for (const std::string& message : log.messages()) EXPECT_THAT(message, ::testing::StartsWith("[ERROR]"));
}

// ---------------------------------------------------------------------------------------------
// Shared steps

TEST(AppTest, ReadFirstLine) {
    e2e::TempDir dir;
    struct Case {
        std::string content;
        std::string line;
        std::string rest;  // what the handle still reads after the line
    };
    const std::vector<Case> cases = {
        {"s3cret\nsecond\n", "s3cret", "second\n"},
        {"\nnext", "", "next"},
        {"pw\r\nrest", "pw\r", "rest"},
        {"no line feed", "no line feed", ""},
        {std::string("nul\0byte\n", 9), std::string("nul\0byte", 8), ""},
        {"caf\xC3\xA9 \xE2\x80\xA6\n", "caf\xC3\xA9 \xE2\x80\xA6", ""},
        {std::string(10000, 'x') + "\ny", std::string(10000, 'x'), "y"},
    };
    auto rest = [](ReadHandle& handle) {
        std::string out;
        char buffer[256];
        while (std::size_t n = handle.readSome(buffer, sizeof buffer)) out.append(buffer, n);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.content.substr(0, 20)));
        // A regular file ...
        ReadHandle file((dir.write("password", c.content)).string());
        EXPECT_EQ(readFirstLine(file), c.line);
        EXPECT_EQ(rest(file), c.rest);
        // ... and a pipe, which cannot be read back: nothing past the line is taken from it.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
        ::close(fds[1]);
        ReadHandle pipe("/dev/fd/" + std::to_string(fds[0]));
        ::close(fds[0]);
        EXPECT_EQ(readFirstLine(pipe), c.line);
        EXPECT_EQ(rest(pipe), c.rest);
        // ... and a socket handed over (Node.js's spawn gives one), which the kernel opens by no
        // path, read as the pipe is: a stream socket byte by byte, a seqpacket socket from whole
        // messages, of which the handle keeps what is past the line feed.
        using corvane::testing::WriterEnd;
        struct Socket {
            const char* what;
            int type;
            WriterEnd end;
        };
        for (const Socket& socket : {Socket{"stream", SOCK_STREAM, WriterEnd::Closes},
                                     Socket{"stream, writing shut", SOCK_STREAM, WriterEnd::ShutsWriting},
                                     Socket{"seqpacket", SOCK_SEQPACKET, WriterEnd::Closes}}) {
            SCOPED_TRACE(socket.what);
            const corvane::testing::SocketInput input(socket.type, {c.content}, socket.end);
            ReadHandle handle(input.path());
            EXPECT_EQ(readFirstLine(handle), c.line);
            EXPECT_EQ(rest(handle), c.rest);
        }
        // A writer that keeps its end open after the line is not waited for.
        if (c.content.find('\n') != std::string::npos) {
            const corvane::testing::SocketInput input(SOCK_STREAM, {c.content}, WriterEnd::StaysOpen);
            ReadHandle handle(input.path());
            EXPECT_EQ(readFirstLine(handle), c.line);
        }
    }
}

TEST(AppTest, ReadFirstLineFailures) {
    e2e::TempDir dir;
    std::string empty = dir.write("empty", "").string();
    ReadHandle emptyFile(empty);
    try {
        readFirstLine(emptyFile);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), empty + ": read first line: end of file");
    }

    std::string latin1 = dir.write("latin1", "caf\xE9\n").string();
    ReadHandle latin1File(latin1);
    try {
        readFirstLine(latin1File);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), latin1 + ": read: invalid byte sequence (not UTF-8 text)");
    }

    ReadHandle directory(dir.path().string());
    try {
        readFirstLine(directory);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), dir.path().string() + ": read: Is a directory");
        EXPECT_EQ(e.errorNumber(), EISDIR);
    }
}

TEST(AppTest, FailOnDecodeErrorPassesTheDecodersMessageOn) {
    EXPECT_EQ(failOnDecodeError([] { return 7; }), 7);
    try {
        failOnDecodeError([]() -> int { json::fail("key \"username\" not found"); });
        ADD_FAILURE() << "no failure";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), "Error in $: key \"username\" not found");
        EXPECT_EQ(std::string(e.what()), "user error (Error in $: key \"username\" not found)");
    }
    try {
        failOnDecodeError([] { return json::parse("{"); });
        ADD_FAILURE() << "no failure";
    } catch (const UserError& e) {
        EXPECT_THAT(e.message(), ::testing::Not(IsEmpty()));
    }
    // Other failures are not decoding failures and pass unchanged.
    EXPECT_THROW(failOnDecodeError([]() -> int { throw FileError("p", "read", "r", EIO); }), FileError);
}

TEST(AppTest, TransactionIdChoice) {
    CapturedLog log;
    setLogLevel(log.handle(), LogLevel::LevelDebug);
    const std::string text = "0f8fad5b-d9cb-469f-a165-70867728950e";
    TransactionId given{parseUuid("0F8FAD5B-D9CB-469F-A165-70867728950E").value()};
    EXPECT_EQ(chooseTransactionId(given), given);
    TransactionId first = chooseTransactionId(std::nullopt);
    TransactionId second = chooseTransactionId(std::nullopt);
    EXPECT_NE(first, second);
    std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 4u);  // the level's own line, then one line per choice
    EXPECT_EQ(messages[1], "[DEBUG][Corvane.App] Using transaction ID provided in the command-line options: " + text);
    const std::string generated =
        "\\[DEBUG\\]\\[Corvane.App\\] No transaction ID was provided in the command-line options, generated new one: "
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
    EXPECT_THAT(messages[2], ::testing::ContainsRegex("^" + generated + "$"));
    EXPECT_THAT(messages[2], EndsWith(uuidToText(first.unTransactionId)));
    EXPECT_THAT(messages[3], EndsWith(uuidToText(second.unTransactionId)));
}

// The last line names a signal as bash's kill -l does, the real-time ones by the nearer end of
// their range (Linux's run from 34 to 64).
TEST(AppTest, ASignalIsNamedAsTheShellNamesIt) {
    const std::vector<std::pair<int, std::string>> cases = {
        {SIGTERM, "SIGTERM"},           {SIGABRT, "SIGABRT"},         {SIGRTMIN, "SIGRTMIN"},
        {SIGRTMIN + 3, "SIGRTMIN+3"},   {SIGRTMIN + 15, "SIGRTMIN+15"}, {SIGRTMAX - 14, "SIGRTMAX-14"},
        {SIGRTMAX - 1, "SIGRTMAX-1"},   {SIGRTMAX, "SIGRTMAX"},
    };
    for (const auto& [signalNumber, name] : cases) EXPECT_EQ(signalName(signalNumber), name) << signalNumber;
}

// From runMain on, the process can make no core dump, to a file or to a core handler: it is not
// dumpable (which stops a dump to a handler's pipe too, where the kernel does not look at the
// core-file limit), and its soft core-file limit is 0 (which an exec keeps, unlike the flag),
// though it was allowed an unlimited one.
TEST(AppTest, TheRunCannotDumpCore) {
    const std::string after = corvane::testing::textFromChild([] {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) return std::string("setrlimit refused");
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        char program[] = "corvane";
        char help[] = "--help";
        char* argv[] = {program, help, nullptr};
        runMain(2, argv);
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        return "dumpable " + std::to_string(::prctl(PR_GET_DUMPABLE)) + ", soft core limit " +
               std::to_string(core.rlim_cur);
    });
    EXPECT_EQ(after, "dumpable 0, soft core limit 0");
}

TEST(AppTest, ProgramName) {
    EXPECT_EQ(programNameFrom("/usr/local/bin/corvane"), "corvane");
    EXPECT_EQ(programNameFrom("./corvane"), "corvane");
    EXPECT_EQ(programNameFrom("corvane"), "corvane");
    EXPECT_EQ(programNameFrom("dir/"), "");
    EXPECT_EQ(programNameFrom(nullptr), "");
}

}  // namespace
}  // namespace corvane::app
