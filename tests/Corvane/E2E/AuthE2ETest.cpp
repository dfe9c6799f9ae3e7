// `corvane auth` run as a process against a local HTTPS homeserver double that it trusts
// through the system store of its own mount namespace.

#include "Corvane/Auth.h"
#include "Corvane/Files.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/CurlTransport.h"
#include "Corvane/Show.h"
#include "support/FifoInput.h"
#include "support/HomeserverDouble.h"
#include "support/InChild.h"
#include "support/LogLines.h"
#include "support/LoopbackSocket.h"
#include "support/LoopbackTcp.h"
#include "support/RunCorvane.h"
#include "support/SilentServer.h"
#include "support/StandardInputPaths.h"
#include "support/TempDir.h"
#include "support/TracedChild.h"
#include "support/TypedTerminal.h"
#include "support/UnreadOutput.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <utility>

namespace corvane::e2e {
namespace {

const std::string kPassword = "correct horse battery";
const std::string kToken = "syt_Ym90_SecretAccessToken_4242";
const std::string kLoginPath = "/_matrix/client/v3/login";
// The answer names another homeserver and user than the MXID: the credentials come from it.
const std::string kLoginAnswer = R"({"access_token":")" + kToken +
                                 R"(","device_id":"DEVICE","home_server":"example.org","user_id":"@Bot:example.org"})";
const std::string kCredentialsBytes = R"({"access_token":")" + kToken + R"(","home_server":"example.org","username":"Bot"})";
// How an output at a link in /proc that is no descriptor handed over is refused, after its path.
const std::string kNoDescriptorGiven =
    ": open: a link in /proc (as /dev/fd/N or /proc/self/fd/N) that names no descriptor corvane was given is refused, "
    "as only such a descriptor is written where it stands: give the file's own path";

// What follows a failure to put the credentials where they go, once the log-in has made the session.
const std::string kSessionMade =
    ": the session was made on the homeserver, but its credentials could not be written; log in again";

std::string loginBody(const std::string& password) {
    return R"({"password":")" + password + R"(","type":"m.login.password","user":"bot"})";
}

bool hasEntry(const std::vector<LogEntry>& entries, const std::string& message) {
    return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.message == message; });
}

class AuthE2ETest : public ::testing::Test {
protected:
    HomeserverDouble server;
    TempDir dir{"corvane-auth-e2e"};

    void SetUp() override { CORVANE_REQUIRE_TRUST_NAMESPACE(); }

    void answerLogIn(ScriptedResponse answer = ScriptedResponse::json(200, kLoginAnswer)) {
        server.on("POST", kLoginPath, std::move(answer));
    }

    std::string mxid() const { return "@bot:" + server.homeServer(); }

    // How to end the session that a run left, after what the last line says of its credentials.
    std::string signOut() const { return "sign it out from the session list of a Matrix client logged in as " + mxid(); }

    // What follows a failure once every byte of the credentials had gone out, and a signal during
    // their write.
    std::string mayHaveBeenWritten() const {
        return ": the session was made on the homeserver, and its credentials may have been written, whole or in "
               "part; " +
               signOut();
    }

    // An auth run with options, in the test's directory, that trusts the homeserver double.
    RunRequest authRequest(const std::vector<std::string>& options) const {
        RunRequest request;
        request.args = {"auth", "--mxid", mxid()};
        request.args.insert(request.args.end(), options.begin(), options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.timeout = std::chrono::seconds(20);
        return request;
    }

    RunResult runAuth(const std::vector<std::string>& options, const std::string& standardInput = "",
                      std::vector<std::string> trusted = {}) {
        RunRequest request = authRequest(options);
        request.standardInput = standardInput;
        if (!trusted.empty()) request.trustedCaPems = trusted;
        return runCorvane(request);
    }

    // An auth run through the shell, which first applies redirection to the descriptors corvane
    // gets, then the given options.
    RunRequest authThroughShell(const std::string& redirection, const std::vector<std::string>& options) const {
        RunRequest request;
        request.args = {"-c", "exec \"$0\" \"$@\" " + redirection, CORVANE_BINARY, "auth", "--mxid", mxid(), "-p",
                        kPassword};
        request.args.insert(request.args.end(), options.begin(), options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        return request;
    }

    void expectLoggedInOnceWith(const std::string& password) {
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, kLoginPath);
        EXPECT_EQ(requests[0].body, loginBody(password));
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json;charset=utf-8");
        EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    }

    // The failure went through the top-level handler: logged once at error level, then the
    // program's last line; nothing was printed and no file was left.
    void expectFailedWith(const RunResult& result, const std::string& errorKind) {
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        auto entries = parseLogEntries(result.standardError);
        auto failed = std::find_if(entries.begin(), entries.end(), [](const LogEntry& e) {
            return e.level == "ERROR" && e.message.rfind("Application failed with: ", 0) == 0;
        });
        ASSERT_NE(failed, entries.end()) << result.standardError;
        EXPECT_NE(failed->message.find(errorKind), std::string::npos) << failed->message;
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().level, "");
        EXPECT_EQ(entries.back().message.rfind("corvane: ", 0), 0u) << entries.back().message;
        EXPECT_FALSE(hasEntry(entries, "Received credentials"));
        EXPECT_FALSE(std::filesystem::exists(dir / "creds.json"));
    }
};

TEST_F(AuthE2ETest, PasswordOptionPrintsTheCredentialsAndLogsEachStepInOrder) {
    answerLogIn();
    RunResult result = runAuth({"--password", kPassword});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, kCredentialsBytes);  // no line feed after it
    expectLoggedInOnceWith(kPassword);

    auto entries = parseLogEntries(result.standardError);
    auto first = std::find_if(entries.begin(), entries.end(),
                              [](const LogEntry& e) { return e.message == "Running authentication…"; });
    ASSERT_NE(first, entries.end()) << result.standardError;
    std::vector<LogEntry> flow(first, entries.end());
    const std::string quotedMxid = "\"" + mxid() + "\"";
    struct Expected {
        std::string level;
        std::string module;
        std::function<bool(const std::string&)> matches;
        std::string shown;
    };
    auto is = [](std::string text) { return [text](const std::string& m) { return m == text; }; };
    const std::string port = std::to_string(server.port());
    const std::vector<Expected> expected{
        {"INFO", "Corvane.App", is("Running authentication…"), "Running authentication…"},
        {"DEBUG", "Corvane.App", is("MXID: " + quotedMxid), "MXID"},
        {"DEBUG", "Corvane.App", is("Password for " + quotedMxid + " was provided as an option argument"),
         "Password for"},
        {"DEBUG", "Corvane.Auth", is("Creating request handler for \"" + server.homeServer() + "\"…"),
         "Creating request handler"},
        {"DEBUG", "Corvane.Auth", is("Authenticating as " + quotedMxid + "…"), "Authenticating as"},
        {"DEBUG", "Corvane.MatrixApi.Client",
         [&](const std::string& m) {
             return m.rfind("Making a client request: Request {\n  host                 = \"localhost\"\n", 0) == 0 &&
                    m.find("\n  port                 = " + port + "\n") != std::string::npos &&
                    m.find("\n  path                 = \"/_matrix/client/v3/login\"\n") != std::string::npos &&
                    m.find("\n  method               = \"POST\"\n") != std::string::npos &&
                    m.find(", requestBody = Just (\"<REDACTED LAZY BYTE STRING>\",application/json;charset=utf-8)") !=
                        std::string::npos;
         },
         "the request line, body redacted"},
        {"DEBUG", "Corvane.App", is("Received credentials"), "Received credentials"},
        {"DEBUG", "Corvane.App", is("Saving credentials to \"/dev/stdout\"…"), "Saving credentials"},
        {"INFO", "Corvane.App", is("Success!"), "Success!"},
    };
    ASSERT_EQ(flow.size(), expected.size()) << describe(flow);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(flow[i].level, expected[i].level) << describe(flow[i]);
        EXPECT_EQ(flow[i].module, expected[i].module) << describe(flow[i]);
        EXPECT_TRUE(expected[i].matches(flow[i].message)) << expected[i].shown << " expected, got " << describe(flow[i]);
    }
    EXPECT_EQ(result.standardError.find(kPassword), std::string::npos);
    EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
}

TEST_F(AuthE2ETest, PasswordFileFirstLineAndAFreshOrReplacedCredentialsFile) {
    answerLogIn();
    dir.write("pw.txt", kPassword + "\nsecond line\n");
    struct Case {
        std::string name;
        std::optional<std::string> before;  // content of the output file before the run
    };
    for (const Case& c : std::vector<Case>{{"new file", std::nullopt}, {"longer old file", std::string(500, 'x')}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "creds.json");
        if (c.before) dir.write("creds.json", *c.before);
        std::size_t requestsBefore = server.requests().size();

        RunResult result = runAuth({"--password-file", "pw.txt", "-o", "creds.json"});

        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(readFileBytes(dir / "creds.json"), kCredentialsBytes);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), requestsBefore + 1);
        EXPECT_EQ(requests.back().body, loginBody(kPassword));
        if (!c.before) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / "creds.json").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        auto entries = parseLogEntries(result.standardError);
        EXPECT_TRUE(hasEntry(entries, "Reading password for \"" + mxid() + "\" from \"pw.txt\"…")) << result.standardError;
        EXPECT_TRUE(hasEntry(entries, "Saving credentials to \"creds.json\"…")) << result.standardError;
        EXPECT_EQ(result.standardError.find(kPassword), std::string::npos);
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
    }
}

// Standard input is read where it stands: a pipe; a Unix socket, which no path opens, as Node.js's
// child_process hands it over; a FIFO (`auth < fifo`) whose writer wrote and left before the read,
// which a new open would wait for, with no /proc too (a chroot, a build root), as /dev/stdin is
// standard input itself.
TEST_F(AuthE2ETest, WithoutAPasswordOptionThePasswordIsTheFirstLineOfStandardInput) {
    answerLogIn();
    enum class Input { Pipe, Socket, Fifo };
    struct Case {
        std::string name;
        Input input;
        bool withoutProc = false;
    };
    const std::string input = "from standard input\nnot this\n";
    std::size_t runs = 0;
    for (const Case& c : std::vector<Case>{{"a pipe", Input::Pipe},
                                           {"a socket", Input::Socket},
                                           {"a FIFO whose writer has gone", Input::Fifo},
                                           {"a FIFO whose writer has gone, with no /proc", Input::Fifo, true}}) {
        SCOPED_TRACE(c.name);
        if (c.withoutProc && !withoutProcRuns) {
            std::cout << "row left out, as a sanitized build runs only with /proc: " << c.name << "\n";
            continue;
        }
        const corvane::testing::FifoInput fifo(input);
        RunRequest request = authRequest({});
        request.standardInput = input;
        request.standardInputSocket = c.input == Input::Socket;
        if (c.input == Input::Fifo) request.standardInputDescriptor = fifo.reader();
        request.withoutProc = c.withoutProc;
        RunResult result = runCorvane(request);

        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, kCredentialsBytes);
        const std::vector<RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), ++runs);
        EXPECT_EQ(requests.back().body, loginBody("from standard input"));
        EXPECT_TRUE(hasEntry(parseLogEntries(result.standardError),
                             "Reading password for \"" + mxid() + "\" from \"/dev/stdin\"…"))
            << result.standardError;
    }
}

// auth at a terminal, as a shell starts it: standard input, output and error are the terminal,
// the password comes from its default source, and the credentials go to a file.
class AuthAtTerminalTest : public AuthE2ETest {
protected:
    std::string prompt() const { return "Password for " + mxid() + ": "; }

    RunRequest atTerminal() const {
        RunRequest request;
        request.args = {"auth", "--mxid", mxid(), "-l", "info", "-o", "creds.json"};
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        return request;
    }
};

// At every road out of the prompt the echo is back, and what was typed never showed: the line
// read (the log-in uses it), the end of input (Ctrl-D), and a termination signal or a fault signal
// that another process sent, which ends auth by that signal as before. Part of the password typed before the signal is left to no one: the
// shell that reads the terminal next would show it. The keys are typed once the prompt shows (it
// comes after the echo is off); a signal is sent with corvane held where it first reads the
// terminal after changing its settings. (A run that exits is not traced: the leak check of a
// sanitizer build cannot run so.)
TEST_F(AuthAtTerminalTest, EveryRoadOutOfThePromptPutsTheEchoBackAndNothingTypedShows) {
    answerLogIn();
    struct Case {
        std::string name;
        std::string keys;      // typed at the prompt (before the signal, where one is sent)
        int signalNumber = 0;  // sent at the read
    };
    const std::string partOfPassword = kPassword.substr(0, 7);
    const std::vector<Case> cases = {
        {"the line read", kPassword + "\n"},
        {"the end of input", "\x04"},
        {"SIGINT", partOfPassword, SIGINT},
        {"SIGTERM", partOfPassword, SIGTERM},
        {"SIGHUP", partOfPassword, SIGHUP},
        {"SIGUSR1", partOfPassword, SIGUSR1},
        {"SIGABRT sent by another process", partOfPassword, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::TypedTerminal terminal;
        const TestTrustStart start(CORVANE_BINARY, atTerminal());
        bool quietAtRead = false;
        corvane::testing::SignalledRun run;
        if (c.signalNumber == 0) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::alarm(30);  // ends a child that waits for ever, by SIGALRM
                start.exec(terminal.slave(), terminal.slave(), terminal.slave());
            }
            run.signalled = terminal.waitUntilShown(prompt());
            quietAtRead = !terminal.echoes();
            if (run.signalled) terminal.type(c.keys);
            else ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &run.waitStatus, 0), child);
        } else {
            bool changed = false;  // whether corvane has set the terminal's settings
            run = corvane::testing::runActingAtFirstCall(
                [&]() -> int { start.exec(terminal.slave(), terminal.slave(), terminal.slave()); },
                c.signalNumber,
                [&](const corvane::testing::CallStop& stop) {
                    if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
                    const auto number = static_cast<long>(stop.call.entry.nr);
                    if (number == SYS_ioctl && stop.call.entry.args[1] == TCSETSF) changed = true;
                    return changed && number == SYS_read;
                },
                [&](pid_t child) {
                    quietAtRead = !terminal.echoes();
                    terminal.type(c.keys);
                    ::kill(child, c.signalNumber);
                });
        }
        const std::string screen = terminal.screen();
        ASSERT_TRUE(run.signalled) << screen;
        EXPECT_TRUE(quietAtRead);
        EXPECT_TRUE(terminal.echoes());
        EXPECT_NE(screen.find(prompt() + "\r\n"), std::string::npos) << screen;
        EXPECT_EQ(screen.find(partOfPassword), std::string::npos) << screen;
        EXPECT_EQ(terminal.nextLineRead(), "");
        if (c.signalNumber != 0) {
            EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signalNumber)
                << run.waitStatus << ": " << screen;
        } else if (c.keys == "\x04") {
            EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 1) << screen;
            EXPECT_NE(screen.find("corvane: /dev/stdin: read first line: end of file"), std::string::npos) << screen;
        } else {
            EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << screen;
            EXPECT_EQ(readFileBytes(dir / "creds.json"), kCredentialsBytes);
        }
    }
    expectLoggedInOnceWith(kPassword);
}

// A stop at the prompt (Ctrl-Z, or a read or a change of the settings from the background) puts
// the echo back while auth is stopped, and leaves what was typed of the password to no one (the
// shell reads the terminal meanwhile); when it goes on (fg), the echo is off again and the prompt
// shown again, and the line typed then logs in. The child leads a process group of its own in this
// session, as a shell's job does, so that the stop is not dropped.
TEST_F(AuthAtTerminalTest, AStopAtThePromptPutsTheEchoBackUntilItGoesOn) {
    answerLogIn();
    for (const int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(signalNumber));
        corvane::testing::TypedTerminal terminal;
        const TestTrustStart start(CORVANE_BINARY, atTerminal());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setpgid(0, 0);
            ::signal(signalNumber, SIG_DFL);
            ::alarm(30);  // ends a child that waits for ever, by SIGALRM
            start.exec(terminal.slave(), terminal.slave(), terminal.slave());
        }
        int status = 0;
        const auto waitFor = [&](int options) { return ::waitpid(child, &status, options) == child; };
        // Each step goes on only where the one before it held; else the child is ended at once.
        const bool typed = [&] {
            if (!terminal.waitUntilShown(prompt())) return false;
            terminal.type(kPassword.substr(0, 7));
            ::kill(child, signalNumber);
            if (!waitFor(WUNTRACED) || !WIFSTOPPED(status) || WSTOPSIG(status) != signalNumber) return false;
            EXPECT_TRUE(terminal.echoes());
            EXPECT_EQ(terminal.nextLineRead(), "");
            ::kill(child, SIGCONT);
            if (!terminal.waitUntilShown(prompt(), 2)) return false;
            EXPECT_FALSE(terminal.echoes());
            terminal.type(kPassword + "\n");
            return true;
        }();
        EXPECT_TRUE(typed) << status << ": " << terminal.screen();
        if (!typed) ::kill(child, SIGKILL);
        ASSERT_TRUE(waitFor(0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << terminal.screen();
        EXPECT_TRUE(terminal.echoes());
        EXPECT_EQ(terminal.screen().find(kPassword), std::string::npos) << terminal.screen();
    }
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& request : requests) EXPECT_EQ(request.body, loginBody(kPassword));
}

// In the background of its controlling terminal, auth leaves the terminal to its foreground until
// it is brought there (fg): its read stops it (SIGTTIN) with no prompt shown and the echo as it
// was; in the foreground it asks, and the line typed then logs in. A child stands for the shell: it
// leads a session with the terminal as its own and runs auth as a job in the background of it.
TEST_F(AuthAtTerminalTest, InTheBackgroundItChangesNothingUntilBroughtToTheForeground) {
    answerLogIn();
    corvane::testing::TypedTerminal terminal;
    const TestTrustStart start(CORVANE_BINARY, atTerminal());
    int stopped[2];  // the shell tells the job's stop, with the echo then: "e" on, "q" off
    int resume[2];   // the test tells the shell to bring the job to the foreground
    ASSERT_EQ(::pipe(stopped), 0);
    ASSERT_EQ(::pipe(resume), 0);
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::alarm(30);  // ends a job that waits for ever, by SIGALRM, and then this shell
        if (::setsid() < 0 || ::ioctl(terminal.slave(), TIOCSCTTY, 0) != 0) ::_exit(10);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            for (const int signalNumber : {SIGTTIN, SIGTTOU}) ::signal(signalNumber, SIG_DFL);
            start.exec(terminal.slave(), terminal.slave(), terminal.slave());
        }
        ::setpgid(job, job);
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTTIN)
            ::_exit(11);
        termios settings{};
        const char echo = ::tcgetattr(terminal.slave(), &settings) == 0 && (settings.c_lflag & ECHO) != 0 ? 'e' : 'q';
        char go = 0;
        if (::write(stopped[1], &echo, 1) != 1 || ::read(resume[0], &go, 1) != 1) ::_exit(12);
        if (::tcsetpgrp(terminal.slave(), job) != 0 || ::kill(job, SIGCONT) != 0) ::_exit(13);
        if (::waitpid(job, &status, 0) != job) ::_exit(14);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 15);
    }
    ::close(stopped[1]);
    ::close(resume[0]);
    char echo = 0;
    EXPECT_EQ(::read(stopped[0], &echo, 1), 1);
    EXPECT_EQ(echo, 'e');
    EXPECT_EQ(terminal.screen().find(prompt()), std::string::npos) << terminal.screen();
    EXPECT_EQ(::write(resume[1], "g", 1), 1);
    if (terminal.waitUntilShown(prompt())) {
        EXPECT_FALSE(terminal.echoes());
        terminal.type(kPassword + "\n");
    }
    ::close(stopped[0]);
    ::close(resume[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << terminal.screen();
    EXPECT_TRUE(terminal.echoes());
    EXPECT_EQ(terminal.screen().find(kPassword), std::string::npos) << terminal.screen();
    expectLoggedInOnceWith(kPassword);
}

// Read from its controlling terminal by any road, with standard input a pipe that carries
// something else, auth asks there as at the default: the prompt shows with the echo off, what is
// typed never shows, and the line moves on after it. /dev/tty is a device of its own (5,0), not the
// terminal's, so each road through it is a row. The child leads a session with the terminal as its
// own, as a login shell does, and makes the redirections of the row through the shell; "{tty}"
// stands for the terminal's own path, as `"$(tty)"` gives it. Without /proc, and with standard
// error and output elsewhere, the prompt has no road to the terminal but /dev/tty opened anew.
TEST_F(AuthAtTerminalTest, ReadFromTheTerminalByAnyRoadItAsksThere) {
    answerLogIn();
    struct Case {
        std::string redirections;
        std::vector<std::string> options;
        bool withoutProc = false;
    };
    const std::vector<Case> cases = {
        {"", {"--password-file", "/dev/tty"}},
        {"< /dev/tty", {}},
        {"5< /dev/tty", {"--password-file", "/dev/fd/5"}},
        {"5< /dev/tty", {"--password-file", "/proc/self/fd/5"}},
        {"2> /dev/null", {"--password-file", "/dev/tty"}},
        {"< /dev/tty", {}, withoutProcRuns},
        {"< /dev/tty > /dev/null 2> /dev/null", {}, withoutProcRuns},
        {"<> /dev/tty", {}},
        {"> /dev/null 2> /dev/null", {"--password-file", "{tty}"}},
    };
    for (const Case& c : cases) {
        corvane::testing::TypedTerminal terminal;
        std::vector<std::string> options = c.options;
        std::replace(options.begin(), options.end(), std::string("{tty}"), terminal.path());
        SCOPED_TRACE(c.redirections + " " + (options.empty() ? "" : options[1]) +
                     (c.withoutProc ? " without /proc" : ""));
        std::filesystem::remove(dir / "creds.json");
        RunRequest request = atTerminal();
        request.args.insert(request.args.begin(), {"-c", "exec \"$0\" \"$@\" " + c.redirections, CORVANE_BINARY});
        request.args.insert(request.args.end(), options.begin(), options.end());
        request.withoutProc = c.withoutProc;
        const TestTrustStart start("/bin/sh", request);
        int producer[2];
        ASSERT_EQ(::pipe2(producer, O_CLOEXEC), 0);
        ASSERT_EQ(::write(producer[1], "not the password\n", 17), 17);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(30);  // ends a child that waits for ever, by SIGALRM
            if (::setsid() < 0 || ::ioctl(terminal.slave(), TIOCSCTTY, 0) != 0) ::_exit(126);
            start.exec(producer[0], terminal.slave(), terminal.slave());
        }
        ::close(producer[0]);
        ::close(producer[1]);
        const bool asked = terminal.waitUntilShown(prompt());
        const bool quietAtPrompt = !terminal.echoes();
        if (asked) terminal.type(kPassword + "\n");
        else ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string screen = terminal.screen();
        EXPECT_TRUE(asked) << screen;
        if (!asked) continue;
        EXPECT_TRUE(quietAtPrompt);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << screen;
        EXPECT_NE(screen.find(prompt() + "\r\n"), std::string::npos) << screen;
        EXPECT_EQ(screen.find(kPassword), std::string::npos) << screen;
        EXPECT_TRUE(terminal.echoes());
        EXPECT_EQ(readFileBytes(dir / "creds.json"), kCredentialsBytes);
    }
    for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.body, loginBody(kPassword));
}

// At a terminal that is standard input, output and error at once, one open file as a login
// session, script or tmux hands it over, the password typed there logs in and the credentials are
// printed there: a terminal carries what is typed and what is shown apart.
TEST_F(AuthAtTerminalTest, AtATerminalThatIsEveryStandardDescriptorTheCredentialsArePrintedThere) {
    answerLogIn();
    for (const std::vector<std::string>& output :
         std::vector<std::vector<std::string>>{{}, {"-o", "/dev/stdout"}, {"-o", "/dev/fd/1"}}) {
        SCOPED_TRACE(output.empty() ? "the default output" : output[1]);
        corvane::testing::TypedTerminal terminal;
        RunRequest request = atTerminal();
        request.args = {"auth", "--mxid", mxid(), "-l", "info"};
        request.args.insert(request.args.end(), output.begin(), output.end());
        const TestTrustStart start(CORVANE_BINARY, request);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(30);  // ends a child that waits for ever, by SIGALRM
            if (::setsid() < 0 || ::ioctl(terminal.slave(), TIOCSCTTY, 0) != 0) ::_exit(126);
            start.exec(terminal.slave(), terminal.slave(), terminal.slave());
        }
        const bool asked = terminal.waitUntilShown(prompt());
        if (asked) terminal.type(kPassword + "\n");
        else ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        terminal.waitUntilShown(kCredentialsBytes, 1, std::chrono::seconds(1));
        const std::string screen = terminal.screen();
        EXPECT_TRUE(asked) << screen;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << screen;
        EXPECT_NE(screen.find(kCredentialsBytes), std::string::npos) << screen;
        EXPECT_EQ(screen.find(kPassword), std::string::npos) << screen;
    }
    for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.body, loginBody(kPassword));
}

// A socket that is standard input and output at once (inetd and systemd's Accept=yes hand over a
// TCP connection as 0, 1 and 2; socat's EXEC: a Unix socket as 0 and 1) gives the password and
// takes the credentials back: a socket carries the two directions apart.
TEST_F(AuthE2ETest, ASocketThatIsStandardInputAndOutputGivesThePasswordAndTakesTheCredentials) {
    answerLogIn();
    struct Case {
        std::string name;
        std::vector<std::string> output;
    };
    for (const Case& c : std::vector<Case>{{"default", {}}, {"-o /dev/stdout", {"-o", "/dev/stdout"}}}) {
        SCOPED_TRACE("TCP on 0, 1 and 2, " + c.name);
        LoopbackTcp tcp;
        ASSERT_EQ(::write(tcp.reader(), (kPassword + "\n").data(), kPassword.size() + 1),
                  static_cast<ssize_t>(kPassword.size() + 1));
        RunRequest request;
        request.args = {"-c", "exec \"$0\" \"$@\" 2>&1", CORVANE_BINARY, "auth", "--mxid", mxid()};
        request.args.insert(request.args.end(), c.output.begin(), c.output.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.standardInputDescriptor = tcp.writer();
        request.standardOutputDescriptor = tcp.writer();
        RunResult result = runWithTestTrust("/bin/sh", request);
        const std::string received = tcp.readToEnd();
        EXPECT_EQ(result.exitCode, 0) << received;
        EXPECT_NE(received.find(kCredentialsBytes), std::string::npos) << received;
    }
    {
        SCOPED_TRACE("a Unix socket on 0 and 1");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const FileDescriptor ours(pair[0]);
        const FileDescriptor theirs(pair[1]);
        ASSERT_EQ(::write(ours.get(), (kPassword + "\n").data(), kPassword.size() + 1),
                  static_cast<ssize_t>(kPassword.size() + 1));
        RunRequest request = authRequest({});
        request.standardInputDescriptor = theirs.get();
        request.standardOutputDescriptor = theirs.get();
        RunResult result = runCorvane(request);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        ASSERT_EQ(::shutdown(theirs.get(), SHUT_WR), 0);
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::read(ours.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(received, kCredentialsBytes);
    }
    for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.body, loginBody(kPassword));
}

TEST_F(AuthE2ETest, AWrongPasswordIsOneRefusedRequestAndExitStatus1) {
    answerLogIn(ScriptedResponse::matrixError(403, "M_FORBIDDEN", "Invalid password"));
    RunResult result = runAuth({"-p", kPassword, "-o", "creds.json"});

    expectFailedWith(result, "FailureResponse");
    EXPECT_NE(result.standardError.find("403"), std::string::npos);
    expectLoggedInOnceWith(kPassword);
    EXPECT_EQ(result.standardError.find(kPassword), std::string::npos);
}

// Saved, each of these answers would make credentials that every later command refuses, or that
// outgrow the room the output was checked for: under a file-size limit that leaves 68,000 bytes at
// the end of an appended log, credentials of 70,096 bytes would be cut there, token and all.
TEST_F(AuthE2ETest, AnUnusableAnswerIsADecodeFailureThatShowsNoTokenAndSavesNothing) {
    const std::string overlongToken = kToken + std::string(tokenByteLimit + 1 - kToken.size(), 'x');
    struct Case {
        std::string answer;
        std::string decodeFailure = "";  // the message the last line quotes, where the row names it
        bool intoLimitedLog = false;
    };
    const std::string logged(944, 'l');
    const std::string tooLong = R"(Error in $: its credentials would take 70096 bytes, more than the 65536 that the )"
                                R"(output was checked to have room for)";
    const std::string longHomeServer = R"({"access_token":")" + kToken + R"(","home_server":"example.org/)" +
                                       std::string(70'000, 'p') + R"(","user_id":"@bot:example.org"})";
    const std::vector<Case> cases = {
        {R"({"access_token":")" + kToken + R"(","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + overlongToken + R"(","home_server":"example.org","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + kToken + R"(","home_server":"bad host","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + kToken + R"(","home_server":"","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + kToken + R"(","home_server":"user@example.org","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + kToken + R"(","home_server":"example.org\u0007","user_id":"@bot:example.org"})"},
        // libcurl would read these as example.org, and as a name no resolver takes.
        {R"({"access_token":")" + kToken + R"(","home_server":"/ex%61mple.org:","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + kToken + R"(","home_server":"a..b","user_id":"@bot:example.org"})"},
        {R"({"access_token":")" + kToken + R"(","home_server":")" + std::string(100'000, 'h') +
         R"(","user_id":"@bot:example.org"})"},
        {longHomeServer, tooLong},
        {longHomeServer, tooLong, true},
    };
    for (const Case& c : cases) answerLogIn(ScriptedResponse::json(200, c.answer));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.answer.substr(0, 120) + (c.intoLimitedLog ? " >>log" : ""));
        dir.write("log", logged);
        RunResult result;
        if (c.intoLimitedLog) {
            RunRequest request = authThroughShell(">>log", {});
            request.fileSizeLimit = logged.size() + 68'000;
            result = runWithTestTrust("/bin/sh", request);
        } else {
            result = runAuth({"-p", kPassword, "-o", "creds.json"});
        }

        expectFailedWith(result, "DecodeFailure");
        EXPECT_EQ(readFileBytes(dir / "log"), logged);
        EXPECT_EQ(server.requests().size(), i + 1);  // one log-in, never retried
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos) << result.standardError;
        if (c.decodeFailure.empty()) continue;
        const std::vector<LogEntry> entries = parseLogEntries(result.standardError);
        ASSERT_FALSE(entries.empty());
        const std::string& last = entries.back().message;
        EXPECT_TRUE(last.starts_with("corvane: DecodeFailure ")) << last.substr(0, 300);
        EXPECT_NE(last.find(show(c.decodeFailure)), std::string::npos) << last.substr(0, 300);
        EXPECT_TRUE(last.ends_with(": a session may have been made on the homeserver; if it was, " + signOut()))
            << last.substr(last.size() - std::min<std::size_t>(last.size(), 300));
    }
}

TEST_F(AuthE2ETest, AServerTheSystemDoesNotTrustIsAConnectionErrorWithNothingSent) {
    answerLogIn();
    TestCertificateAuthority otherCa("another test CA");
    RunResult result = runAuth({"-p", kPassword, "-o", "creds.json"}, "", {otherCa.certificatePem()});

    expectFailedWith(result, "ConnectionError");
    EXPECT_GE(server.acceptedConnections(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

// The default output is the process's own standard output: whatever it points at keeps what it
// held, and a regular file there ends with mode 0600. So does a descriptor handed over and named
// by its path.
TEST_F(AuthE2ETest, CredentialsToStandardOutputKeepWhatItsFileHeld) {
    answerLogIn();
    struct Case {
        std::string script;  // $0 is corvane, "$@" its arguments
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"(printf 'collected\n' > out; "$0" "$@" >> out)", "collected\n" + kCredentialsBytes},
        {R"({ printf 'header\n'; "$0" "$@"; } > out)", "header\n" + kCredentialsBytes},
        {R"(printf 'collected\n' > out; "$0" "$@" --output /dev/fd/3 3>> out)", "collected\n" + kCredentialsBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RunRequest request;
        request.args = {"-c", c.script, CORVANE_BINARY, "auth", "--mxid", mxid(), "-p", kPassword};
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        RunResult result = runWithTestTrust("/bin/sh", request);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(readFileBytes(dir / "out"), c.expected);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// DEL and the C1 controls of the answer are escaped wherever the credentials go, since a terminal
// could take them for controls (U+009B is an 8-bit CSI) and any spelling of a path may lead to one.
TEST_F(AuthE2ETest, CredentialsEscapeDelAndTheC1ControlsWhereverTheyAreWritten) {
    answerLogIn(ScriptedResponse::json(
        200, R"({"access_token":")" + kToken + R"(","home_server":"example.org","user_id":"@B\u009b[2J\u0085)"
                 "\xc2\x80\x7f\xc2\xa0" R"(:example.org"})"));
    const std::string escaped =
        R"({"access_token":")" + kToken + R"(","home_server":"example.org","username":"B\u009b[2J\u0085\u0080\u007f)"
        "\xc2\xa0" R"("})";
    struct Case {
        std::vector<std::string> options;
        std::string standardOutput;
        std::optional<std::string> file;  // what creds.json holds afterwards
    };
    for (const Case& c : std::vector<Case>{{{}, escaped, std::nullopt},
                                           {{"-o", "/dev/stdout"}, escaped, std::nullopt},
                                           {{"-o", "/dev/fd/1"}, escaped, std::nullopt},
                                           {{"-o", "/proc/self/fd/1"}, escaped, std::nullopt},
                                           {{"-o", "creds.json"}, "", escaped}}) {
        SCOPED_TRACE(c.options.empty() ? "no --output" : c.options[1]);
        RunResult result = runAuth(c.options, kPassword + "\n");

        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, c.standardOutput);
        if (c.file) {
            EXPECT_EQ(readFileBytes(dir / "creds.json"), *c.file);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "creds.json"));
        }
    }
}

// Credentials written where no one reads them would leave a session on the homeserver whose token
// is lost: a pipe whose reader has gone (`auth | jq` without jq), a socket whose peer has closed or
// that never had one, and a terminal that has hung up (its window shut, its ssh session dropped)
// are refused before the log-in, on standard output as on a descriptor handed over, whatever the
// log level. So is a Unix stream socket that can carry nothing more, shut on either side.
TEST_F(AuthE2ETest, AnOutputThatNoOneReadsEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    const std::string noReader =
        ": write: no one reads it (a pipe whose reading end is closed, a socket whose peer has closed or that has "
        "none, or a terminal that has hung up)";
    const std::string shut =
        ": write: the socket can carry nothing more to its reader, as its writing or its peer's reading was shut";
    struct Case {
        Unread reader;  // what stands at standard output
        std::vector<std::string> output;
        std::string failure;
    };
    using enum Unread;
    const std::vector<Case> cases = {
        {PipeWithoutReader, {}, "<stdout>" + noReader},
        {PipeWithoutReader, {"-o", "/dev/stdout", "-l", "off"}, "<stdout>" + noReader},
        {PipeWithoutReader, {"-o", "/dev/fd/3"}, "/dev/fd/3" + noReader},
        {SocketWithoutPeer, {}, "<stdout>" + noReader},
        {SocketWithoutPeer, {"-o", "/dev/fd/1", "-l", "off"}, "<stdout>" + noReader},
        {SocketWithoutPeer, {"-o", "/dev/fd/3"}, "/dev/fd/3" + noReader},
        {HungUpTerminal, {}, "<stdout>" + noReader},
        {HungUpTerminal, {"-o", "/dev/fd/3"}, "/dev/fd/3" + noReader},
        {DatagramSocketNeverConnected, {}, "<stdout>" + noReader},
        {ShutForWriting, {}, "<stdout>" + shut},
        {ShutForWriting, {"-o", "/dev/fd/3"}, "/dev/fd/3" + shut},
        {PeerShutReading, {}, "<stdout>" + shut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.reader) + (c.output.empty() ? "" : " " + c.output[1]));
        RunRequest request = authThroughShell("3>&1", c.output);
        const UnreadOutput unread(c.reader, request);
        RunResult result = runWithTestTrust("/bin/sh", request);
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_NE(result.standardError.find("corvane: " + c.failure + "\n"), std::string::npos) << result.standardError;
        EXPECT_EQ(server.requests().size(), 0u);
    }
}

// A socket whose delivery nothing tells (UDP, multipath TCP, SCTP, a raw socket of protocol TCP...)
// could lose the credentials with no one the wiser: refused before the log-in, with what to use
// instead, however it is named.
// A TCP connection to an IPv4-mapped address is a plain TCP connection, and gets them whole.
TEST_F(AuthE2ETest, ASocketWhoseDeliveryNothingTellsEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    const std::string refused = " is refused, as nothing tells whether what is written to it arrives: give a file, a "
                                "pipe, a terminal, a Unix socket or a plain TCP connection";
    struct Case {
        LoopbackKind kind;
        std::vector<std::string> output;
        std::string failure;  // empty: none, the credentials arrive
    };
    using enum LoopbackKind;
    const std::vector<Case> cases = {
        {Udp, {}, "<stdout>: write: a UDP socket" + refused},
        {Udp, {"-o", "/dev/fd/3"}, "/dev/fd/3: write: a UDP socket" + refused},
        {UdpLite, {}, "<stdout>: write: a UDP-Lite socket" + refused},
        {MultipathTcp, {}, "<stdout>: write: a multipath TCP socket" + refused},
        {MultipathTcp, {"-o", "/proc/self/fd/3"}, "/proc/self/fd/3: write: a multipath TCP socket" + refused},
        {Sctp, {}, "<stdout>: write: an SCTP socket" + refused},
        {RawTcp, {}, "<stdout>: write: a raw socket" + refused},
        {RawTcp, {"-o", "/dev/fd/3"}, "/dev/fd/3: write: a raw socket" + refused},
        {Ipv4MappedTcp, {}, ""},
    };
    std::size_t logIns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.kind) + (c.output.empty() ? "" : " " + c.output[1]));
        std::optional<LoopbackSocket> socket = LoopbackSocket::make(c.kind);
        if (!socket) {
            std::cout << "row left out, as this kernel gives no " << describe(c.kind) << "\n";
            continue;
        }
        RunRequest request = authThroughShell("3>&1", c.output);
        request.standardOutputDescriptor = socket->writer();
        RunResult result = runWithTestTrust("/bin/sh", request);
        if (c.failure.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(socket->readToEnd(), kCredentialsBytes);
            ++logIns;
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.standardError;
            EXPECT_NE(result.standardError.find("\ncorvane: " + c.failure + "\n"), std::string::npos)
                << result.standardError;
        }
        EXPECT_EQ(server.requests().size(), logIns);
    }
}

// A reader that leaves during the log-in takes the only token of a session made on the homeserver:
// a failure, whose last line says so, not the end of a reader done with a result. A FIFO's reader
// (nothing written: log in again), and a TCP reader, whose close shows only in its answer to the
// credentials once they have gone out (they may have been read: sign the session out).
TEST_F(AuthE2ETest, AReaderThatLeavesDuringTheLogInIsAFailureThatSaysTheSessionWasMade) {
    const std::string fifo = (dir / "reader").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        bool tcp;  // a TCP connection as standard output, in place of the FIFO
        std::string redirection;
        std::vector<std::string> output;
        std::string name;
    };
    const std::vector<Case> cases = {
        {false, ">reader", {}, "<stdout>"},
        {false, "3>reader", {"-o", "/dev/fd/3"}, "/dev/fd/3"},
        {true, "", {}, "<stdout>"},
        {true, "3>&1", {"-o", "/dev/fd/3"}, "/dev/fd/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.tcp ? "TCP " : "FIFO ") + c.redirection);
        RunRequest request = authThroughShell(c.redirection, c.output);
        std::optional<LoopbackTcp> tcp;
        int reader = -1;
        if (c.tcp) {
            request.standardOutputDescriptor = tcp.emplace().writer();
        } else {
            // Opened without waiting, so that the child's open for writing finds a reader at once.
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        server.onCall("POST", kLoginPath, [&](const RecordedRequest&) {
            if (tcp) tcp->closeReader();
            if (reader >= 0) ::close(std::exchange(reader, -1));
            return ScriptedResponse::json(200, kLoginAnswer);
        });
        RunResult result = runWithTestTrust("/bin/sh", request);
        if (reader >= 0) ::close(reader);
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        const std::string words = c.tcp ? mayHaveBeenWritten() : kSessionMade;
        EXPECT_NE(result.standardError.find("\ncorvane: " + c.name + ": write: Broken pipe" + words + "\n"),
                  std::string::npos)
            << result.standardError;
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
    }
    EXPECT_EQ(server.requests().size(), cases.size());
}

// Some outputs pass the check and fail only at the write, after the log-in, which then says that
// the session was made: a full disk on a descriptor handed over (no room is reserved there), a
// Unix datagram socket whose peer has gone, a Unix datagram or seqpacket socket shut for writing
// on either side (no send tells it without sending a message), where nothing went out (log in
// again); and a TCP connection whose peer closed before the run, which nothing tells from a reader
// that only shut its writing until it answers the credentials with a reset, once they have gone
// out (sign the session out).
TEST_F(AuthE2ETest, AnOutputFoundUnusableOnlyByTheWriteIsAFailureThatSaysTheSessionWasMade) {
    answerLogIn();
    enum class Output { Pipe, ClosedTcpPeer, GoneDatagramPeer, ShutDatagram, PeerShutSeqpacketReading };
    struct Case {
        Output standardOutput;
        std::string redirection;
        std::vector<std::string> output;
        std::string failure;  // before kSessionMade, or mayHaveBeenWritten for a TCP peer
    };
    dir.write("old.json", "old");
    const std::vector<Case> cases = {
        {Output::Pipe, ">/dev/full", {}, "<stdout>: write: No space left on device"},
        {Output::Pipe, "3>/dev/full", {"-o", "/dev/fd/3"}, "/dev/fd/3: write: No space left on device"},
        {Output::GoneDatagramPeer, "", {}, "<stdout>: write: Connection refused"},
        {Output::ShutDatagram, "", {}, "<stdout>: write: Broken pipe"},
        {Output::PeerShutSeqpacketReading, "3>&1", {"-o", "/dev/fd/3"}, "/dev/fd/3: write: Broken pipe"},
        {Output::ClosedTcpPeer, "", {}, "<stdout>: write: Broken pipe"},
        {Output::ClosedTcpPeer, "3>&1", {"-o", "/dev/fd/3"}, "/dev/fd/3: write: Broken pipe"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.failure);
        RunRequest request = authThroughShell(c.redirection, c.output);
        std::optional<LoopbackTcp> tcp;
        int datagram[2] = {-1, -1};
        if (c.standardOutput == Output::ClosedTcpPeer) {
            request.standardOutputDescriptor = tcp.emplace().writer();
            tcp->closeReader();
        } else if (c.standardOutput != Output::Pipe) {
            const bool seqpacket = c.standardOutput == Output::PeerShutSeqpacketReading;
            ASSERT_EQ(::socketpair(AF_UNIX, (seqpacket ? SOCK_SEQPACKET : SOCK_DGRAM) | SOCK_CLOEXEC, 0, datagram), 0);
            if (c.standardOutput == Output::GoneDatagramPeer) ::close(std::exchange(datagram[0], -1));
            if (c.standardOutput == Output::ShutDatagram) ::shutdown(datagram[1], SHUT_WR);
            if (seqpacket) ::shutdown(datagram[0], SHUT_RD);
            request.standardOutputDescriptor = datagram[1];
        }
        RunResult result = runWithTestTrust("/bin/sh", request);
        if (datagram[1] >= 0) ::close(datagram[1]);
        if (datagram[0] >= 0) ::close(datagram[0]);
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        const std::string words = c.standardOutput == Output::ClosedTcpPeer ? mayHaveBeenWritten() : kSessionMade;
        EXPECT_NE(result.standardError.find("\ncorvane: " + c.failure + words + "\n"), std::string::npos)
            << result.standardError;
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
        EXPECT_EQ(server.requests().size(), i + 1);  // one log-in each
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"old.json"}));
        EXPECT_EQ(readFileBytes(dir / "old.json"), "old");
    }
}

// A file-size limit (ulimit -f) that leaves less than the credentials' room (64 KiB) where they
// would be written is refused before the log-in, in words that name it, on every road to a regular
// file: standard output and a descriptor handed over (from their end where they append), a new
// name, a file replaced, a file written in place through a link (over its whole old text, which
// the write pads). A limit of 40 bytes would cut them inside the access token. Nothing is left or
// changed, and no session is made; a limit that leaves the room exactly passes.
TEST_F(AuthE2ETest, AFileSizeLimitBelowTheCredentialsRoomEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    ASSERT_GT(kCredentialsBytes.find(kToken) + kToken.size(), 40u);
    const std::string logged(944, 'l');
    constexpr std::uint64_t room = 64 * 1024;
    struct Case {
        std::string redirection;
        std::vector<std::string> output;
        std::uint64_t fileSizeLimit;
        std::string failure;  // "" where the run succeeds
        std::string target = "old";  // what the link leads to
    };
    const auto limited = [](const std::string& name, std::uint64_t limit, std::uint64_t from,
                            std::uint64_t size = 64 * 1024) {
        return name + ": write: the file-size limit (ulimit -f) of " + std::to_string(limit) + " bytes leaves room for " +
               std::to_string(limit > from ? limit - from : 0) + " bytes from byte " + std::to_string(from) +
               ", fewer than the " + std::to_string(size) + " that writing the credentials there may take";
    };
    const std::string longOld(100000, ' ');
    const std::vector<Case> cases = {
        {">out.json", {}, 40, limited("<stdout>", 40, 0)},
        {"", {"-o", "creds.json"}, 40, limited("creds.json", 40, 0)},
        {"", {"-o", "old.json"}, 40, limited("old.json", 40, 0)},
        {"", {"-o", "link.json"}, 40, limited("link.json", 40, 0)},
        {"", {"-o", "link.json"}, 70000, limited("link.json", 70000, 0, longOld.size()), longOld},
        {">>log", {}, 1024, limited("<stdout>", 1024, 944)},
        {"3>>log", {"-o", "/dev/fd/3"}, 1024, limited("/dev/fd/3", 1024, 944)},
        {">>log", {}, 944 + room - 1, limited("<stdout>", 944 + room - 1, 944)},
        {">>log", {}, 944 + room, ""},
        {"", {"-o", "creds.json"}, room, ""},
    };
    std::size_t logIns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection + (c.output.empty() ? "" : " -o " + c.output[1]) + ", limit " +
                     std::to_string(c.fileSizeLimit));
        dir.write("old.json", "old");
        dir.write("target.json", c.target);
        std::filesystem::create_symlink("target.json", dir / "link.json");
        dir.write("log", logged);
        RunRequest request = authThroughShell(c.redirection, c.output);
        request.fileSizeLimit = c.fileSizeLimit;
        RunResult result = runWithTestTrust("/bin/sh", request);
        if (c.failure.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            ++logIns;
            const bool logWritten = c.output.empty();
            EXPECT_EQ(readFileBytes(dir / (logWritten ? "log" : "creds.json")),
                      logWritten ? logged + kCredentialsBytes : kCredentialsBytes);
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.standardError;
            EXPECT_NE(result.standardError.find("\ncorvane: " + c.failure + "\n"), std::string::npos)
                << result.standardError;
            EXPECT_EQ(readFileBytes(dir / "log"), logged);
            EXPECT_FALSE(std::filesystem::exists(dir / "creds.json"));
        }
        EXPECT_EQ(server.requests().size(), logIns);
        EXPECT_EQ(readFileBytes(dir / "old.json"), "old");
        EXPECT_EQ(readFileBytes(dir / "target.json"), c.target);
        for (const std::string name : {"creds.json", "out.json", "link.json"}) std::filesystem::remove(dir / name);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"log", "old.json", "target.json"}));
    }
}

// A write cut short after some of the credentials went out says how much, how much of the access
// token that part holds, and to sign the session out; where nothing went out, to log in again. A
// log appended to by another writer during the log-in, up to a few bytes short of the file-size
// limit that the check found room under.
TEST_F(AuthE2ETest, AWriteCutShortSaysHowMuchOfTheCredentialsWentOutAndToSignTheSessionOut) {
    const std::size_t tokenEnd = kCredentialsBytes.find(kToken) + kToken.size();
    constexpr std::uint64_t limit = 944 + 64 * 1024;
    struct Case {
        std::string redirection;
        std::vector<std::string> output;
        std::size_t left;    // the room that the other writer leaves under the limit
        std::string words;   // after the failure, with "<part>" for "only <left> of <size> bytes ..."
    };
    const std::string part = ": the session was made on the homeserver, but only <part> of its credentials were written "
                             "to the output";
    const std::vector<Case> cases = {
        {">>log", {}, tokenEnd + 2, part + ", which holds its access token; " + signOut()},
        {"3>>log", {"-o", "/dev/fd/3"}, tokenEnd, part + ", which holds its access token; " + signOut()},
        {">>log", {}, tokenEnd - 5, part + ", which holds part of its access token; " + signOut()},
        {">>log", {}, 10, part + "; " + signOut()},
        {">>log", {}, 0, kSessionMade},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.redirection + ", " + std::to_string(c.left) + " bytes left");
        const std::string log = dir.write("log", std::string(944, 'l')).string();
        server.onCall("POST", kLoginPath, [&](const RecordedRequest&) {
            std::ofstream(log, std::ios::app) << std::string(limit - 944 - c.left, 'x');
            return ScriptedResponse::json(200, kLoginAnswer);
        });
        RunRequest request = authThroughShell(c.redirection, c.output);
        request.fileSizeLimit = limit;
        RunResult result = runWithTestTrust("/bin/sh", request);
        std::string words = c.words;
        if (const std::size_t at = words.find("<part>"); at != std::string::npos)
            words.replace(at, 6, std::to_string(c.left) + " of " + std::to_string(kCredentialsBytes.size()) + " bytes");
        const std::string name = c.output.empty() ? "<stdout>" : c.output[1];
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_NE(result.standardError.find("\ncorvane: " + name + ": write: File too large" + words + "\n"),
                  std::string::npos)
            << result.standardError;
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
        const std::string held = readFileBytes(log);
        EXPECT_EQ(held.size(), limit);
        EXPECT_TRUE(held.ends_with(std::string(10, 'x') + kCredentialsBytes.substr(0, c.left)));
        EXPECT_EQ(server.requests().size(), i + 1);
    }
}

// A TCP reader acknowledges every byte of the credentials, also one that shut its writing first:
// the run succeeds and the reader gets them whole, on standard output as on a descriptor handed
// over.
TEST_F(AuthE2ETest, ATcpReaderGetsTheCredentialsWhole) {
    answerLogIn();
    struct Case {
        bool shutWriting;
        std::string redirection;
        std::vector<std::string> output;
    };
    const std::vector<Case> cases = {
        {false, "", {}},
        {true, "", {}},
        {true, "3>&1", {"-o", "/dev/fd/3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.shutWriting ? "shut its writing, " : "") + c.redirection);
        LoopbackTcp tcp;
        if (c.shutWriting) {
            ASSERT_EQ(::shutdown(tcp.reader(), SHUT_WR), 0);
        }
        RunRequest request = authThroughShell(c.redirection, c.output);
        request.standardOutputDescriptor = tcp.writer();
        RunResult result = runWithTestTrust("/bin/sh", request);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(tcp.readToEnd(), kCredentialsBytes);
    }
}

// A termination signal while the credentials are being written ends the process at once, by that
// signal, as during any write that waits for its reader, after a last line that says that they may
// have been written, whole or in part, and to sign the session out: the reader may hold them
// whole. The writing thread is held for good where every byte has gone out: where the wait for a
// TCP reader's acknowledgement first polls, once it has found the credentials written and not
// acknowledged, and where the write into a pipe returns; the signal is sent there. The process must
// end while the thread cannot move on, not once it is done (a watch that waited for it would wait
// here until the minute's SIGALRM).
TEST_F(AuthE2ETest, ATerminationSignalDuringTheWriteEndsTheProcessAtOnceSayingTheyMayHaveBeenWritten) {
    answerLogIn();
    for (const bool tcpReader : {true, false}) {
        SCOPED_TRACE(tcpReader ? "a TCP reader's acknowledgement" : "the write into a pipe");
        std::optional<LoopbackTcp> tcp;
        int ends[2] = {-1, -1};
        if (tcpReader)
            tcp.emplace(AF_INET, LoopbackTcp::Reader::Stalled);
        else
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const std::uint64_t filled = tcp ? tcp->written() : 0;
        RunRequest request;
        request.args = {"auth", "--mxid", mxid(), "-p", kPassword};
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        const TestTrustStart start(CORVANE_BINARY, request);
        const std::string log = (dir / "log").string();
        bool counted = false;  // whether the wait has looked at what is not acknowledged yet
        std::optional<pid_t> writing;  // the thread that entered the write into the pipe
        std::uint64_t written = 0;
        const corvane::testing::SignalledRun run = corvane::testing::runHoldingAtFirstCall(
            [&]() -> int {
                const int null = ::open("/dev/null", O_RDONLY);
                const int error = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                start.exec(null, tcp ? tcp->writer() : ends[1], error);
            },
            SIGTERM,
            [&](const corvane::testing::CallStop& stop) {
                if (stop.call.op == PTRACE_SYSCALL_INFO_EXIT) return !tcp && writing == stop.thread;
                if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
                const auto number = static_cast<long>(stop.call.entry.nr);
                if (number == SYS_write && stop.call.entry.args[0] == STDOUT_FILENO) writing = stop.thread;
                if (number == SYS_ioctl && stop.call.entry.args[0] == STDOUT_FILENO &&
                    stop.call.entry.args[1] == SIOCOUTQ)
                    counted = true;
                return tcp && counted && (number == SYS_poll || number == SYS_ppoll);
            },
            [&](pid_t child) {
                // The child's socket is this one: the credentials are in it, unacknowledged.
                if (tcp) written = tcp->written() - filled;
                ::kill(child, SIGTERM);
            });
        EXPECT_TRUE(run.signalled) << "the write never got there: " << readFileBytes(log);
        if (tcp) {
            EXPECT_EQ(written, kCredentialsBytes.size());
        } else {
            ::close(ends[1]);
            std::string piped(4096, '\0');
            const ssize_t n = ::read(ends[0], piped.data(), piped.size());
            ::close(ends[0]);
            EXPECT_EQ(piped.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), kCredentialsBytes);
        }
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGTERM)
            << run.waitStatus << ": " << readFileBytes(log);
        EXPECT_TRUE(readFileBytes(log).ends_with("\ncorvane: stopped by SIGTERM" + mayHaveBeenWritten() + "\n"))
            << readFileBytes(log);
    }
}

// An output that cannot take the credentials is found before the server issues a token. A final
// slash is refused before anything is looked up, as the kernel refuses `> file/`, also where a
// link's text ends in one after ".", which the walk leaves to the open.
TEST_F(AuthE2ETest, AnUnusableOutputEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    std::filesystem::create_directory(dir / "sub");
    dir.write("file", "old");
    std::filesystem::create_symlink("loop", dir / "loop");
    std::filesystem::create_symlink("./", dir / "here");
    struct Case {
        std::string output;
        std::string failure;  // after the output
    };
    const std::vector<Case> cases = {
        {"missing/creds.json", ": open: No such file or directory"},
        {"sub", ": open: Is a directory"},
        {"", ": open: No such file or directory"},
        {"file/", ": open: Is a directory"},
        {"loop/", ": open: Is a directory"},
        {std::string(256, 'x') + "/", ": open: Is a directory"},
        {"here", ": open: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RunResult result = runAuth({"-p", kPassword, "--output=" + c.output});
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_NE(result.standardError.find("\ncorvane: " + c.output + c.failure + "\n"), std::string::npos)
            << result.standardError;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    EXPECT_EQ(readFileBytes(dir / "file"), "old");
}

// A standard output closed or open for reading only could never take the credentials. A closed
// one names no file, as a closed standard input does, by its path (the default one included).
TEST_F(AuthE2ETest, AStandardOutputThatCannotBeWrittenEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    struct Case {
        std::string redirection;
        std::vector<std::string> output;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {">&-", {}, "/dev/stdout: open: No such file or directory"},
        {"</dev/null", {}, "<stdout>: write: Bad file descriptor"},
        {">&-", {"-o", "/dev/fd/1"}, "/dev/fd/1: open: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection + (c.output.empty() ? "" : " " + c.output[1]));
        RunResult result = runWithTestTrust("/bin/sh", authThroughShell("1" + c.redirection, c.output));
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_NE(result.standardError.find("\ncorvane: " + c.failure + "\n"), std::string::npos)
            << result.standardError;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A password read from a descriptor that corvane was not given is missing, by each path to it, as
// `cat` finds it: from a standard input closed (`auth <&-`), never the stand-in that holds its
// number, nor a descriptor of corvane's own there; and through such a number on the way
// (/dev/fd/3/0 with no descriptor 3), never through corvane's own descriptor there, though
// standard input holds the password. Nothing is logged in.
TEST_F(AuthE2ETest, APasswordFromADescriptorNotGivenIsMissingAndEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    struct Case {
        std::string redirection;
        std::vector<std::string> options;
        std::string path;  // the password file
    };
    for (const Case& c : std::vector<Case>{{"<&-", {}, "/dev/stdin"},
                                           {"<&-", {"--password-file", "/dev/fd/0"}, "/dev/fd/0"},
                                           {"<&-", {"-f", "/proc/self/fd/0"}, "/proc/self/fd/0"},
                                           {"<&-", {"-f", "/dev/stdin/."}, "/dev/stdin/."},
                                           {"3<&-", {"-f", "/dev/fd/3/0"}, "/dev/fd/3/0"}}) {
        SCOPED_TRACE(c.redirection + " " + c.path);
        RunRequest request;
        request.args = {"auth", "--mxid", mxid()};
        request.args.insert(request.args.end(), c.options.begin(), c.options.end());
        request.standardInput = kPassword + "\n";
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        RunResult result = runCorvaneRedirected(c.redirection, request);
        const std::string failure = c.path + ": open: No such file or directory";
        expectFailedWith(result, failure);
        EXPECT_NE(result.standardError.find("\ncorvane: " + failure + "\n"), std::string::npos) << result.standardError;
    }
    EXPECT_TRUE(server.requests().empty());
}

// Standard input's file serves one role in a run, whichever road leads to it: where it holds the
// password, an output that leads there too is refused before the log-in, naming both roles, though
// it is open for writing (`<>`) and would take the credentials after the password's line, or
// replace the file that held it. The file is known by what it is, so the refusal holds where a
// sandbox denies kcmp(2) too.
TEST_F(AuthE2ETest, AnOutputThatLeadsToTheFileOfThePasswordOnStandardInputEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    const std::string passwordFile = (dir / "password.txt").string();
    struct Case {
        std::vector<std::string> options;
        std::string refused;  // the output's path
        std::string redirections;
        bool kcmpDenied = false;
    };
    std::vector<Case> cases;
    for (const std::string& spelling : kStandardInputPaths) {
        for (const bool kcmpDenied : {false, true}) {
            cases.push_back({{"-o", spelling}, spelling, "<> '" + passwordFile + "'" + kStandardInputCopy, kcmpDenied});
            cases.push_back({{"--password-file", spelling, "-o", "/dev/stdin"},
                             "/dev/stdin",
                             "<> '" + passwordFile + "'" + kStandardInputCopy,
                             kcmpDenied});
        }
    }
    cases.push_back({{"-o", passwordFile}, passwordFile, "< '" + passwordFile + "'"});
    cases.push_back({{"-o", "/dev/fd/5"}, "/dev/fd/5", "< '" + passwordFile + "' 5<> '" + passwordFile + "'"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1] + " " + c.redirections + (c.kcmpDenied ? " (no kcmp)" : ""));
        dir.write("password.txt", kPassword + "\n");
        RunRequest request;
        request.args = {"auth", "--mxid", mxid()};
        request.args.insert(request.args.end(), c.options.begin(), c.options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.kcmpDenied = c.kcmpDenied;
        RunResult result = runCorvaneRedirected(c.redirections, request);

        const std::string failure =
            c.refused + ": open: standard input is already the password file; it cannot also be the credentials output";
        expectFailedWith(result, failure);
        EXPECT_NE(result.standardError.find("\ncorvane: " + failure + "\n"), std::string::npos) << result.standardError;
        EXPECT_EQ(readFileBytes(passwordFile), kPassword + "\n");
    }
    EXPECT_TRUE(server.requests().empty());
}

// A path that ends at a link in /proc is written where its descriptor stands only when corvane was
// given that descriptor. One of corvane's own (where a forgotten 3>>, or a launcher that closes
// descriptors 3 and up, hands nothing over) and a closed number name no file, as for a read.
// Another process's descriptor, which would be opened anew and written over from its start, also
// at a number that corvane holds too, is refused before the log-in, with what to give instead. A
// final slash after a descriptor is refused as after any name of the output, as the kernel refuses
// `> /dev/fd/1/`.
TEST_F(AuthE2ETest, AnOutputAtALinkInProcThatNamesNoDescriptorGivenEndsTheRunBeforeTheLogIn) {
    answerLogIn();
    const std::string theirs = dir.write("theirs.log", "their lines\n");
    const FileDescriptor held(::open(theirs.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    ASSERT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1) << "this process's /proc/<pid>/fd/1 must name a descriptor";
    struct Case {
        std::string output;
        std::string failure;  // after the output
    };
    const std::vector<Case> cases = {
        {"/dev/fd/3", ": open: No such file or directory"},
        {"/dev/fd/9", ": open: No such file or directory"},
        {"/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held.get()), kNoDescriptorGiven},
        {"/proc/" + std::to_string(::getpid()) + "/fd/1", kNoDescriptorGiven},
        {"/dev/stdout/", ": open: Is a directory"},
        {"/dev/fd/1/", ": open: Is a directory"},
        {"/proc/self/fd/1/", ": open: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RunResult result = runAuth({"-p", kPassword, "-o", c.output});
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_NE(result.standardError.find("\ncorvane: " + c.output + c.failure + "\n"), std::string::npos)
            << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(readFileBytes(theirs), "their lines\n");
}

// A termination signal during a log-in that hangs (Ctrl-C, SIGTERM, SIGHUP, and as those Ctrl-\,
// SIGUSR1, SIGALRM or a fault signal that another process sent, as kill -ABRT) gives back what the check took (a new name held for the credentials, or what
// the caller's dangling link leads to) and ends the process by that signal; an existing file stays
// as it was. The request has gone out, so the last line says that a session may have been made,
// and how to end it.
TEST_F(AuthE2ETest, ATerminationSignalDuringTheLogInGivesTheOutputBackAndEndsByThatSignal) {
    ScriptedResponse hanging = ScriptedResponse::json(200, kLoginAnswer);
    hanging.delay = std::chrono::seconds(60);  // cut short when the double stops
    answerLogIn(hanging);
    std::filesystem::create_symlink(dir / "made.json", dir / "link.json");
    dir.write("old.json", "old");
    struct Case {
        int signalNumber;
        std::string output;
        std::string file;  // what the check makes or finds
        std::string left;  // what the file holds afterwards; "" when it is gone
    };
    // Each hanging log-in holds one of the double's few worker threads until the test ends.
    const std::vector<Case> cases = {
        {SIGINT, "creds.json", "creds.json", ""},  {SIGTERM, "creds.json", "creds.json", ""},
        {SIGHUP, "creds.json", "creds.json", ""},  {SIGTERM, "link.json", "made.json", ""},
        {SIGINT, "old.json", "old.json", "old"},   {SIGQUIT, "creds.json", "creds.json", ""},
        {SIGUSR1, "old.json", "old.json", "old"},  {SIGALRM, "creds.json", "creds.json", ""},
        {SIGABRT, "creds.json", "creds.json", ""}, {SIGSEGV, "old.json", "old.json", "old"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + ", " + c.output);
        RunRequest request;
        request.args = {"auth", "--mxid", mxid(), "-p", kPassword, "-o", c.output};
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.whileRunning = [&](pid_t child) {
            if (server.waitForRequests(i + 1, std::chrono::seconds(10))) ::kill(child, c.signalNumber);
        };
        const RunResult result = runCorvane(request);
        EXPECT_EQ(result.termSignal, c.signalNumber) << result.standardError;
        if (c.left.empty())
            EXPECT_FALSE(std::filesystem::exists(dir / c.file));
        else
            EXPECT_EQ(readFileBytes(dir / c.file), c.left);
        ASSERT_FALSE(result.errorLines().empty());
        EXPECT_EQ(result.errorLines().back(),
                  "corvane: stopped by SIG" + std::string(sigabbrev_np(c.signalNumber)) +
                      ": a session may have been made on the homeserver; if it was, sign it out from the session "
                      "list of a Matrix client logged in as " +
                      mxid());
    }
    EXPECT_EQ(server.requests().size(), cases.size());
}

// A signal before the log-in's request has gone out (here in its TLS handshake, which the server
// never answers) gives the output back and ends the run by that signal with nothing said of a
// session: none can have been made.
TEST_F(AuthE2ETest, ASignalBeforeTheLogInHasGoneOutSaysNothingOfASession) {
    SilentServer silent;
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        RunRequest request;
        request.args = {"auth", "--mxid", "@bot:" + silent.homeServer(), "-p", kPassword, "-o", "creds.json"};
        request.workingDirectory = dir.path();
        request.whileRunning = [&](pid_t child) {
            if (silent.waitForHello(std::chrono::seconds(10))) ::kill(child, signalNumber);
        };
        const RunResult result = runCorvane(request);
        EXPECT_EQ(result.termSignal, signalNumber) << result.standardError;
        for (const std::string& line : result.errorLines()) EXPECT_FALSE(line.starts_with("corvane: ")) << line;
        EXPECT_FALSE(std::filesystem::exists(dir / "creds.json"));
    }
}

// A redirect of the log-in to another host would hand the password over (307, 308) or save
// another server's answer (301, 302, 303).
TEST_F(AuthE2ETest, ALogInRedirectedToAnotherHostSendsNothingThereAndSavesNothing) {
    HomeserverDouble elsewhere;
    elsewhere.on("POST", "/login", ScriptedResponse::json(200, kLoginAnswer));
    elsewhere.on("GET", "/login", ScriptedResponse::json(200, kLoginAnswer));
    for (int status : {302, 307}) {
        SCOPED_TRACE(status);
        ScriptedResponse redirect = ScriptedResponse::json(status, "{}");
        redirect.headers.emplace_back("Location", elsewhere.baseUrl() + "/login");
        server.onCall("POST", kLoginPath, [&](const RecordedRequest&) { return redirect; });
        RunResult result = runAuth({"-p", kPassword, "-o", "creds.json"}, "",
                                   {server.caCertificatePem(), elsewhere.caCertificatePem()});
        expectFailedWith(result, "ConnectionError");
    }
    EXPECT_EQ(elsewhere.acceptedConnections(), 0u);
}

// The command itself waits the client's default 30 seconds, too long for a test; the same
// log-in over HTTPS with a short time-out shows what a slow homeserver gives.
TEST(AuthOverHttpsTest, ALogInAnswerSlowerThanTheTimeOutIsAConnectionErrorAfterOneRequest) {
    HomeserverDouble slow;
    ScriptedResponse late = ScriptedResponse::json(200, kLoginAnswer);
    late.delay = std::chrono::seconds(20);  // cut short when the double stops
    slow.on("POST", kLoginPath, late);
    auth::MatrixApiClientFactory shortTimeOut = [&](const matrixapi::RequestOptions&, const HomeServer& homeServer) {
        return matrixapi::newMatrixApiClientWithTransport(
            homeServer, matrixapi::detail::makeCurlTransportTrusting(
                            matrixapi::RequestOptions{Seconds{1}}, slow.caCertificatePem()));
    };
    const Mxid mxid{Username{"bot"}, HomeServer{slow.homeServer()}};
    try {
        auth::authenticateWith(shortTimeOut, mxid, Password{kPassword});
        ADD_FAILURE() << "the log-in did not time out";
    } catch (const matrixapi::ClientError& error) {
        EXPECT_TRUE(std::holds_alternative<matrixapi::ConnectionError>(error.kind())) << error.what();
        EXPECT_EQ(std::string(error.what()).find(kToken), std::string::npos);
    }
    EXPECT_EQ(slow.requests().size(), 1u);
}

// The numbers of the descriptors of process pid without close-on-exec, as its fdinfo in /proc shows.
std::string descriptorsWithoutCloseOnExec(pid_t pid) {
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (!line.starts_with("flags:")) continue;
            if ((std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0)
                numbers.push_back(std::stoi(entry.path().filename().string()));
            break;
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::string text;
    for (const int number : numbers) text += (text.empty() ? "" : " ") + std::to_string(number);
    return text;
}

// The check takes a descriptor without close-on-exec for one handed over, which holds only while
// every other descriptor open at the check has the flag: libcurl's socket and OpenSSL's reads of
// its configuration lack it, and come after. corvane is held where the check looks at the flag of
// the descriptor it was given, and killed there: nothing is sent anywhere.
TEST(AuthOutputCheckTest, EveryDescriptorOpenAtTheCheckButThoseHandedOverIsCloseOnExec) {
    // corvane cannot be dumped: only root's CAP_SYS_PTRACE reads its descriptors from outside.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the descriptors of a process that cannot be dumped";
    TempDir dir{"corvane-auth-e2e"};
    const std::string given = dir.write("given.log", "");
    constexpr int givenFd = 3;
    const std::string output = "/dev/fd/" + std::to_string(givenFd);
    std::string withoutFlag = "<never held>";
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
        [&] {
            const int null = ::open("/dev/null", O_RDWR);
            const int file = ::open(given.c_str(), O_WRONLY | O_APPEND);
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                if (::dup2(null, fd) < 0) return 2;
            if (file < 0 || ::dup2(file, givenFd) < 0) return 2;
            if (::syscall(SYS_close_range, givenFd + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return 2;
            ::execl(CORVANE_BINARY, CORVANE_BINARY, "auth", "--mxid", "@bot:127.0.0.1:1", "-p", kPassword.c_str(),
                    "-o", output.c_str(), static_cast<char*>(nullptr));
            return 2;
        },
        0,
        [](const corvane::testing::CallStop& stop) {
            return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && stop.call.entry.nr == SYS_fcntl &&
                   stop.call.entry.args[0] == givenFd && stop.call.entry.args[1] == F_GETFD;
        },
        [&](pid_t child) {
            withoutFlag = descriptorsWithoutCloseOnExec(child);
            ::kill(child, SIGKILL);
        });
    EXPECT_TRUE(run.signalled) << "the check never looked at the descriptor given";
    EXPECT_EQ(withoutFlag, "0 1 2 3");
}

// A closed standard descriptor is held by the frame's stand-in, so that no descriptor opened later
// takes its number: there libcurl's socket, which lacks close-on-exec, would pass for a descriptor
// corvane was given, and /dev/stdin would read it. The stand-in needs no /dev, which a minimal root
// may lack. corvane, started with all three closed, is held where it connects for the log-in, and
// killed there: nothing is sent anywhere.
TEST(StandardDescriptorsTest, ClosedOnesAreHeldSoThatNoLaterDescriptorTakesTheirNumbers) {
    // corvane cannot be dumped: only root's CAP_SYS_PTRACE reads its descriptors from outside.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the descriptors of a process that cannot be dumped";
    TempDir dir{"corvane-auth-e2e"};
    const std::string output = (dir / "creds.json").string();
    for (const bool withoutDev : {false, true}) {
        SCOPED_TRACE(withoutDev ? "no /dev/null" : "with /dev/null");
        long connected = -1;
        std::vector<std::string> standard;
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
            [&] {
                if (withoutDev && (!corvane::testing::enterPrivateMountNamespace() ||
                                   ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0 || ::access("/dev/null", F_OK) == 0))
                    return 2;
                for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
                if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return 2;
                ::execl(CORVANE_BINARY, CORVANE_BINARY, "auth", "--mxid", "@bot:127.0.0.1:1", "-p",
                        kPassword.c_str(), "-o", output.c_str(), static_cast<char*>(nullptr));
                return 2;
            },
            0,
            [&](const corvane::testing::CallStop& stop) {
                if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || stop.call.entry.nr != SYS_connect) return false;
                connected = static_cast<long>(stop.call.entry.args[0]);
                return true;
            },
            [&](pid_t child) {
                for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                    std::error_code error;
                    const std::filesystem::path link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd);
                    standard.push_back(std::filesystem::read_symlink(link, error).string());
                }
                ::kill(child, SIGKILL);
            });
        EXPECT_TRUE(run.signalled) << "corvane never connected: " << run.waitStatus;
        EXPECT_GT(connected, 2);
        ASSERT_EQ(standard.size(), 3u);
        // The stand-in takes no bytes: /dev/null, or a pipe with no writer; never a socket or a file.
        for (const std::string& held : standard) EXPECT_TRUE(held == "/dev/null" || held.starts_with("pipe:[")) << held;
    }
}

}  // namespace
}  // namespace corvane::e2e
