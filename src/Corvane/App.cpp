#include "Corvane/App.h"

#include "Corvane/Files/Delivery.h"
#include "Corvane/InterruptWatch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace corvane::app {

namespace {

// Errors of a flush are ignored: the exit status is decided by how the run ended.
void flushStandardStreams() {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
}

// A closed standard descriptor would be taken by the next descriptor the run opens (a socket, a
// file being written, libcurl's own socket pair): the result line or the log would go there, and
// /dev/stdin would read it. Each is held by the reading end of a pipe whose writing end is closed,
// which takes no bytes as /dev/null opened for reading takes none (a read gives the end, a write
// fails with EBADF, as on the closed descriptor) and needs no /dev, which a minimal root may lack.
// The stand-in is close-on-exec, as every descriptor corvane opens, and the file layer tells one
// that corvane was given by the flag's absence: a path that names the stand-in (/dev/fd/1,
// /dev/stdin) is refused or read as missing, as one that names a closed number. Held, the number
// cannot go to a library's descriptor, which may lack the flag and so pass for one given.
void holdClosedStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) continue;
        ::close(ends[1]);
        if (ends[0] != fd) {
            ::dup3(ends[0], fd, O_CLOEXEC);
            ::close(ends[0]);
        }
    }
}

// A closed pipe and a file-size limit reached (ulimit -f, LimitFSIZE=) then fail the write
// (EPIPE, EFBIG) as a full disk does, which every save cleans up after and reports.
void ignoreWriteSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

// libcurl, at its start, opens the file that SSLKEYLOGFILE names by its own fopen, past every rule
// of the file layer, and appends the secrets of each TLS connection there, the log-in's too (which
// carries the password and brings back the access token). No TLS secret leaves the process: the
// variable is taken out of the environment while the process has one thread, before libcurl starts.
void forgetTlsKeyLog() { ::unsetenv("SSLKEYLOGFILE"); }

// The process holds the password and the access token: a core dump (Ctrl-\, systemd's kill
// -ABRT, a crash, wherever ulimit -c or LimitCORE= allows one) would leave them in a file in the
// working directory, or hand them to a core handler (core_pattern a pipe, systemd-coredump). None
// is made, as ssh-agent and sudo make sure: the process is not dumpable, which the kernel checks
// before any dump, a handler's too, and its soft core size is 0, which an exec would not undo.
// Both are set first, while the process has one thread and holds no secret; a signal still ends
// it as that signal.
void refuseCoreDumps() {
    ::prctl(PR_SET_DUMPABLE, 0);
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0) return;
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
}

// The program's name for the last line, set once by runMain before anything else runs.
std::string& lastLineProgramName() {
    static std::string name;
    return name;
}

int exitWithCode(int code) {
    if (code >= 0 && code <= 255) return code;
    if (code >= -127 && code <= -1) endBySignal(-code);
    return 255;
}

// A reader of standard output that left (a broken pipe, a TCP reset) is done with the result.
bool isBrokenStandardOutput(const FileError& error) {
    return error.path() == FileError::standardOutput && isReaderGone(error.errorNumber());
}

}  // namespace

void writeLastLine(const std::string& text) {
    try {
        writeAll(STDERR_FILENO, lastLineProgramName() + ": " + text + "\n", "<stderr>");
    } catch (const FileError&) {
        // Nowhere left to report it; the exit status still tells.
    }
}

std::string signalName(int signalNumber) {
    // The real-time signals as bash's kill -l names them: the lower half (the middle one included)
    // counted up from SIGRTMIN, the rest down from SIGRTMAX.
    if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX) {
        const int up = signalNumber - SIGRTMIN;
        const int down = SIGRTMAX - signalNumber;
        if (up == 0) return "SIGRTMIN";
        if (down == 0) return "SIGRTMAX";
        if (up <= (SIGRTMAX - SIGRTMIN) / 2) return "SIGRTMIN+" + std::to_string(up);
        return "SIGRTMAX-" + std::to_string(down);
    }
    const char* name = ::sigabbrev_np(signalNumber);
    return name != nullptr ? "SIG" + std::string(name) : std::to_string(signalNumber);
}

void endBySignalSaying(int signalNumber, const std::string& words) {
    if (!words.empty()) writeLastLine("stopped by " + signalName(signalNumber) + words);
    endBySignal(signalNumber);
    ::_exit(128 + signalNumber);
}

// ---------------------------------------------------------------------------------------------
// The process frame

std::string programNameFrom(const char* firstArgument) {
    if (firstArgument == nullptr) return {};
    std::string_view argument(firstArgument);
    std::size_t slash = argument.rfind('/');
    return std::string(slash == std::string_view::npos ? argument : argument.substr(slash + 1));
}

int runMain(int argc, char* argv[]) {
    refuseCoreDumps();
    forgetTlsKeyLog();
    holdClosedStandardDescriptors();
    lastLineProgramName() = argc > 0 ? programNameFrom(argv[0]) : std::string();
    ignoreWriteSignals();
    try {
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        runApp(lastLineProgramName(), arguments);
        flushStandardStreams();
        return 0;
    } catch (const ExitRequest& request) {
        flushStandardStreams();
        return exitWithCode(request.code());
    } catch (const Interrupted& interrupted) {
        flushStandardStreams();
        endBySignal(interrupted.signalNumber());
        return 128 + interrupted.signalNumber();
    } catch (const FileError& error) {
        flushStandardStreams();
        if (isBrokenStandardOutput(error)) return 0;
        writeLastLine(error.what());
        return 1;
    } catch (...) {
        flushStandardStreams();
        writeLastLine(currentExceptionText());
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// The application entry

void runApp(std::string_view programName, const std::vector<std::string>& arguments) {
    LogStateHandle logState = newLogStateHandle();
    withStderrLogger(logState, [&] {
        try {
            logDebug(logModule, "Starting the application…");
            logDebug(logModule, "Parsing the command-line arguments…");
            options::AppCommand command = options::parseOptions(programName, arguments);
            runAppCommand(logState, command);
        } catch (...) {
            handleAppException(logState);
        }
    });
}

void handleAppException(const LogStateHandle& logState) {
    try {
        throw;
    } catch (const Interrupted&) {
        // Not a failure of the run: it passes without a line.
        throw;
    } catch (...) {
        // A failure of the log itself must not replace the failure being handled.
        try {
            forceLogInitialization(logState);
            bool exitSuccess = false;
            try {
                throw;
            } catch (const ExitRequest& request) {
                exitSuccess = request.code() == 0;
            } catch (...) {
            }
            if (exitSuccess) {
                logDebug(logModule, "Application exits with: ExitSuccess");
            } else {
                logError(logModule, "Application failed with: " + currentExceptionText());
            }
        } catch (...) {
        }
        throw;
    }
}

void runAppCommand(const LogStateHandle& logState, const options::AppCommand& command) {
    setLogLevel(logState, options::appCommandLogLevel(command));
    std::visit(
        [](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, options::AppCommandAuth>) runAuthCommand(alternative.options);
            else if constexpr (std::is_same_v<T, options::AppCommandStart>) runStartCommand(alternative.options);
            else if constexpr (std::is_same_v<T, options::AppCommandSendMessage>)
                runSendMessageCommand(alternative.options);
            else runEditMessageCommand(alternative.options);
        },
        command);
}

// ---------------------------------------------------------------------------------------------
// Shared steps

std::string readFirstLine(ReadHandle& handle) { return readFirstLineWithin(handle, lineByteLimit); }

auth::Credentials readCredentialsFile(const std::string& path, StandardInputRole& input) {
    logDebug(logModule, [&] { return "Reading and parsing credentials " + show(path) + " file…"; });
    ReadHandle handle(path);
    input.take(handle, "the credentials file");
    return failOnDecodeError([&] { return auth::readCredentials(handle); });
}

std::string readTextOrFile(const options::BodySource& source, const std::function<std::string()>& textMessage,
                           const std::function<std::string(const std::string& path)>& fileMessage,
                           StandardInputRole& input, const std::string& role) {
    if (const auto* text = std::get_if<std::string>(&source)) {
        logDebug(logModule, textMessage);
        return *text;
    }
    const std::string& path = std::get<options::SourceFile>(source).path;
    logDebug(logModule, [&] { return fileMessage(path); });
    ReadHandle handle(path);
    input.take(handle, role);
    return readTextWithin(handle, messageFileByteLimit);
}

std::string quotedRoom(const RoomId& roomId) { return show(roomIdToText(roomId)); }

TransactionId generateTransactionId() {
    TransactionId transactionId = newTransactionId();
    logDebug(logModule, "No transaction ID was provided in the command-line options, generated new one: " +
                            uuidToText(transactionId.unTransactionId));
    return transactionId;
}

TransactionId chooseTransactionId(const std::optional<TransactionId>& given) {
    if (!given) return generateTransactionId();
    logDebug(logModule,
             "Using transaction ID provided in the command-line options: " + uuidToText(given->unTransactionId));
    return *given;
}

}  // namespace corvane::app
