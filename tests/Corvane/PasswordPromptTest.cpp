#include "Corvane/PasswordPrompt.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "support/InChild.h"
#include "support/TempDir.h"
#include "support/TypedTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane {
namespace {

const std::string kPrompt = "Password for @bot:example.org: ";
const std::string kPassword = "correct horse battery";

// The dispositions that the prompt changes while it lives, as text: "default", "ignored", "caught".
std::string dispositions() {
    std::string text;
    for (const int signalNumber : {SIGINT, SIGHUP, SIGTSTP}) {
        struct sigaction action {};
        ::sigaction(signalNumber, nullptr, &action);
        text += action.sa_handler == SIG_DFL ? " default" : action.sa_handler == SIG_IGN ? " ignored" : " caught";
    }
    return text;
}

// A prompt around one line read from the terminal, in a child whose standard output and error are
// as the case sets them: the prompt reaches the terminal, which is not the child's controlling
// one, only through a descriptor open for writing to that same terminal (a standard one, or the
// terminal opened anew where none is), never echoing what is typed; a file read gets none, even
// with the terminal on standard error. The password is read from the terminal's path, so the
// handle is open for reading only. SIGHUP starts ignored, and stays so.
TEST(PasswordPromptTest, ATerminalShowsThePromptWhereItCanBeWrittenAndNeverTheTypedLine) {
    const e2e::TempDir dir{"corvane-prompt"};
    const std::string file = dir.write("password.txt", kPassword + "\nsecond\n").string();
    struct Case {
        std::string name;
        std::function<int(const testing::TypedTerminal&)> standardError;
        std::function<int(const testing::TypedTerminal&)> standardOutput;
        bool fromFile;
        std::string screen;  // what the terminal shows in the end
        bool quiet;          // whether its echo is off while the prompt lives
    };
    const auto terminal = [](const testing::TypedTerminal& t) { return t.slave(); };
    const auto terminalForReading = [](const testing::TypedTerminal& t) { return ::open(t.path().c_str(), O_RDONLY | O_NOCTTY); };
    const auto null = [](const testing::TypedTerminal&) { return ::open("/dev/null", O_WRONLY); };
    const std::vector<Case> cases = {
        {"standard error is the terminal", terminal, null, false, kPrompt + "\r\n", true},
        {"standard output is, standard error is not", null, terminal, false, kPrompt + "\r\n", true},
        {"standard error is the terminal, open for reading only", terminalForReading, null, false, kPrompt + "\r\n", true},
        {"both are, standard error open for reading only", terminalForReading, terminal, false, kPrompt + "\r\n", true},
        {"a file, with the terminal on standard error", terminal, terminal, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TypedTerminal typed;
        const std::string found = testing::textFromChild([&] {
            if (::dup2(c.standardError(typed), STDERR_FILENO) < 0 || ::dup2(c.standardOutput(typed), STDOUT_FILENO) < 0)
                return std::string("dup2 failed");
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTSTP, SIG_DFL);
            ::signal(SIGHUP, SIG_IGN);
            const std::string before = dispositions();
            ReadHandle handle(c.fromFile ? file : typed.path());
            std::string during;
            std::string line;
            {
                const PasswordPrompt prompt(handle, kPrompt);
                during = std::string(typed.echoes() ? "echo" : "quiet") + dispositions();
                if (!c.fromFile) typed.type(kPassword + "\n");
                line = readFirstLineWithin(handle, lineByteLimit);
            }
            return line + " | " + during + " | " + (typed.echoes() ? "echo" : "quiet") +
                   (dispositions() == before ? " as before" : " changed");
        });
        EXPECT_EQ(found, kPassword + " | " + (c.quiet ? "quiet caught ignored caught" : "echo default ignored default") +
                             " | echo as before");
        EXPECT_EQ(typed.screen(), c.screen);
    }
}

// The terminal read gets the prompt and the new line after the hidden line however it is reached,
// through /dev/tty (a device number of its own) or its path, both open for reading only, with
// standard error and output elsewhere or on it, whether it is the controlling terminal or another
// (another window's); a terminal that is not the one read never gets them. The child leads a
// session with one terminal as its own, as a login shell does, and reads that one or another.
TEST(PasswordPromptTest, TheTerminalReadThroughAnyPathShowsThePromptAndNoOtherDoes) {
    struct Case {
        std::string name;
        bool readOther;           // the line is read from a terminal that is not the controlling one
        const char* path;         // the handle's path; nullptr: the read terminal's own
        bool standardErrorThere;  // standard error is the controlling terminal, else /dev/null
    };
    const std::vector<Case> cases = {
        {"/dev/tty, with standard error on it", false, "/dev/tty", true},
        {"/dev/tty, with standard error and output elsewhere", false, "/dev/tty", false},
        {"its own path, with standard error and output elsewhere", false, nullptr, false},
        {"another terminal, with standard error on the controlling one", true, nullptr, true},
        {"another terminal, with standard error and output elsewhere", true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TypedTerminal controlling;
        testing::TypedTerminal other;
        testing::TypedTerminal& read = c.readOther ? other : controlling;
        testing::TypedTerminal& notRead = c.readOther ? controlling : other;
        const std::string found = testing::textFromChild([&] {
            const int null = ::open("/dev/null", O_WRONLY);
            if (::setsid() < 0 || ::ioctl(controlling.slave(), TIOCSCTTY, 0) != 0) return std::string("no session");
            if (::dup2(c.standardErrorThere ? controlling.slave() : null, STDERR_FILENO) < 0 ||
                ::dup2(null, STDOUT_FILENO) < 0)
                return std::string("dup2 failed");
            ReadHandle handle(c.path != nullptr ? std::string(c.path) : read.path());
            std::string during;
            std::string line;
            {
                const PasswordPrompt prompt(handle, kPrompt);
                during = read.echoes() ? "echo" : "quiet";
                read.type(kPassword + "\n");
                line = readFirstLineWithin(handle, lineByteLimit);
            }
            return line + " | " + during + " | " + (read.echoes() ? "echo" : "quiet");
        });
        EXPECT_EQ(found, kPassword + " | quiet | echo");
        EXPECT_EQ(read.screen(), kPrompt + "\r\n");
        EXPECT_EQ(notRead.screen(), "");
    }
}

// A FIFO where /dev/tty should be (root's doing, in a build root say) is never waited on for a
// reader: the prompt reaches the terminal read by another road. The child, with no controlling
// terminal, reads the terminal by its path, standard error and output elsewhere.
TEST(PasswordPromptTest, AFifoAtDevTtyIsNotWaitedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    const e2e::TempDir dir{"corvane-prompt"};
    const std::string fifo = (dir.path() / "tty").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    testing::TypedTerminal typed;
    const std::string found = testing::textFromChildWithin(std::chrono::seconds(10), [&] {
        if (!testing::enterPrivateMountNamespace() || ::mount(fifo.c_str(), "/dev/tty", nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot mount");
        const int null = ::open("/dev/null", O_WRONLY);
        if (::setsid() < 0 || ::dup2(null, STDERR_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            return std::string("no session");
        ReadHandle handle(typed.path());
        std::string line;
        {
            const PasswordPrompt prompt(handle, kPrompt);
            typed.type(kPassword + "\n");
            line = readFirstLineWithin(handle, lineByteLimit);
        }
        return line;
    });
    EXPECT_EQ(found, kPassword);
    EXPECT_EQ(typed.screen(), kPrompt + "\r\n");
}

// The end of input (Ctrl-D at the prompt) fails the read as for any empty file, and the settings
// are back by then, the line moved on.
TEST(PasswordPromptTest, AtTheEndOfInputTheReadFailsAndTheEchoIsBack) {
    testing::TypedTerminal typed;
    const std::string found = testing::textFromChild([&] {
        if (::dup2(typed.slave(), STDERR_FILENO) < 0) return std::string("dup2 failed");
        ReadHandle handle(typed.path());
        try {
            const PasswordPrompt prompt(handle, kPrompt);
            typed.type("\x04");
            readFirstLineWithin(handle, lineByteLimit);
        } catch (const FileError& e) {
            return std::string(e.what()) + (typed.echoes() ? " | echo" : " | quiet");
        }
        return std::string("read a line");
    });
    EXPECT_EQ(found, typed.path() + ": read first line: end of file | echo");
    EXPECT_EQ(typed.screen(), kPrompt + "\r\n");
}

// A signal drops what was typed of the line, keys typed an instant before it too: a
// pseudo-terminal hands what is typed to its line discipline a little later, so here they are
// mostly still on their way when the handler puts the settings back. The shell reading next
// would get them.
TEST(PasswordPromptTest, ASignalDropsTheKeysTypedJustBeforeIt) {
    for (int run = 0; run < 20; ++run) {
        testing::TypedTerminal typed;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGTERM, SIG_DFL);
            if (::dup2(typed.slave(), STDERR_FILENO) < 0) ::_exit(1);
            ReadHandle handle(typed.path());
            const PasswordPrompt prompt(handle, kPrompt);
            typed.type(kPassword.substr(0, 7));
            ::raise(SIGTERM);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_TRUE(typed.echoes());
        EXPECT_EQ(typed.nextLineRead(), "") << "run " << run;
    }
}

}  // namespace
}  // namespace corvane
