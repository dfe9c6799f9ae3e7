#pragma once
// The application: the process frame around a run (exit status, last error line, signals), the
// application entry with its top-level failure handler, the dispatch of the parsed command, and
// the small steps that the commands share.
//
// Every run goes the same way: the log state is created, the two opening messages wait in its
// queue, the command line is parsed, the command's log level is applied (which writes or drops
// the queue), and the command runs. Whatever fails on the way goes up, uncaught, to
// handleAppException, which logs it once and throws it on; runMain turns it into the exit
// status.

#include "Corvane/Auth.h"
#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Log.h"
#include "Corvane/Options.h"
#include "Corvane/SharedTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::app {

inline constexpr std::string_view logModule = "Corvane.App";

// ---------------------------------------------------------------------------------------------
// The process frame

// The entry that main calls: runs runApp once and ends the process by the way it ended.
// - Returns normally: status 0.
// - ExitRequest n, n in 0..255: status n.
// - ExitRequest n, n in -127..-1: raises signal -n.
// - ExitRequest with any other code: status 255.
// - Interrupted: the process ends by its signal.
// - FileError EPIPE or ECONNRESET on standard output: status 0 (the reader went away: a usage
//   screen's). The message commands end such a run themselves, with a warning that names the sent
//   event (sendMessageThrough); auth reports a reader that left with its credentials as a failure
//   of errno 0 instead (CredentialsOutput::write).
// - Anything else: the last line "<program>: <error text>", status 1.
// - Standard output and standard error are flushed before that.
// - The last line comes after everything the command printed.
//
// - The process is first made one that never dumps core (not dumpable, a soft core-file limit of
//   0), so that no core file or core handler gets the password or the token; a signal whose
//   default dumps core (SIGQUIT, SIGABRT) still ends it as that signal.
// - SSLKEYLOGFILE is taken out of the environment then, so that libcurl writes no TLS secret.
// - SIGPIPE and SIGXFSZ are ignored, so that a closed pipe shows as EPIPE and a file-size limit
//   reached as EFBIG ("File too large"), as a full disk shows.
// - A closed standard input, output or error is first held by the reading end of a pipe whose
//   writing end is closed, close-on-exec, so that a write to it fails and no file the run opens
//   takes its place, also where there is no /dev/null; read by its path (/dev/stdin), it names
//   nothing, as the kernel has it (ReadHandle, in Files.h).
//
// Signals (terminationSignals, in Files/Signals.h: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and
// every other whose default ends the process and that can be caught, but SIGPIPE and SIGXFSZ,
// ignored; and a fault's, as SIGABRT or SIGSEGV, that another process sent, while a real fault
// ends the process at once):
// - They keep their default action where nothing is under way that a signal must not cut short:
//   a one-shot command dies by the signal with nothing logged (at auth's password prompt once
//   the terminal's settings are back: PasswordPrompt.h).
// - A one-shot command watches them from its output's check on (SignalWatcher): a signal then
//   gives back what the command holds and, once its request has gone out (requestWentOutElseHold,
//   in MatrixApi/CurlTransport.h), writes its last line (endBySignalSaying) before the process
//   ends by it.
//
// - Code that waits for threads and must stop them first (the bot daemon) blocks them.
// - That code stops its work when one arrives and throws Interrupted on the main thread.
// - Interrupted passes the top-level handler without a line and ends here by that signal.
int runMain(int argc, char* argv[]);

// The first process argument without everything up to its last "/"; "" when there is none.
std::string programNameFrom(const char* firstArgument);

// Writes "<program>: " + text as the run's last line, straight to standard error whatever the log
// level; a failure to write it is ignored. The program is runMain's programNameFrom.
void writeLastLine(const std::string& text);

// The signal's name as bash's kill -l gives it: "SIG" + its abbreviation (SIGTERM), or for a
// real-time one SIGRTMIN, SIGRTMIN+N up to the middle of their range (SIGRTMIN+15 on Linux),
// SIGRTMAX-N above it, SIGRTMAX; its number for a signal that has no name.
std::string signalName(int signalNumber);

// Writes the last line "stopped by " + the signal's name (signalName: "stopped by SIGTERM") +
// words, then ends the process by the signal, from any thread. words start with ": "; empty,
// nothing is written.
[[noreturn]] void endBySignalSaying(int signalNumber, const std::string& words);

// ---------------------------------------------------------------------------------------------
// The application entry

// Creates the run's log state and installs it, then under the top-level handler logs the two
// opening messages, parses the arguments (those after the program name) and runs the command.
// Returns when the command has finished; otherwise throws what ended it, logged once.
void runApp(std::string_view programName, const std::vector<std::string>& arguments);

// The top-level failure handler; call it only inside a catch block. Forces the log
// initialisation, logs "Application exits with: ExitSuccess" at debug level for a successful
// exit request, else "Application failed with: " + the error's text at error level, and throws
// the same exception object again. An Interrupted passes on without being logged.
[[noreturn]] void handleAppException(const LogStateHandle& logState);

using corvane::currentExceptionText;

// Applies the command's log level to the log state (which writes or drops the queued
// messages), then runs the command.
void runAppCommand(const LogStateHandle& logState, const options::AppCommand& command);

// ---------------------------------------------------------------------------------------------
// The commands. Each logs its opening message first and throws every failure on unchanged.

void runAuthCommand(const options::AuthOptions& options);
void runStartCommand(const options::StartOptions& options);
void runSendMessageCommand(const options::SendMessageOptions& options);
void runEditMessageCommand(const options::EditMessageOptions& options);

// ---------------------------------------------------------------------------------------------
// Steps the commands share

// The first line of the file as readFirstLineWithin reads it, up to lineByteLimit bytes (a
// password line). Throws FileError as that does.
std::string readFirstLine(ReadHandle& handle);

// Runs a JSON decoding step and gives its value; a decoding failure becomes a UserError with
// the decoder's message unchanged ("user error (" + message + ")"). Logs nothing.
template <class Decode>
std::invoke_result_t<Decode&> failOnDecodeError(Decode&& decode) {
    try {
        return decode();
    } catch (const json::JsonDecodeError& error) {
        throw UserError(error.what());
    }
}

// Logs "Reading and parsing credentials " + the quoted path + " file…" at debug level, then reads
// the whole file and decodes it. Throws FileError when it cannot be read, also where it is
// standard input and that serves another role of the run (input: StandardInputRole::take, as "the
// credentials file"), and a UserError with the decoder's message when it is not one JSON
// credentials object or a save into it was cut short (auth::readCredentials).
auth::Credentials readCredentialsFile(const std::string& path, StandardInputRole& input);

// A message body from the command line: a text is logged with textMessage and given unchanged;
// for a file, fileMessage(path) is logged first, then the file is read whole (nothing trimmed,
// "/dev/stdin" read to its end) and checked as UTF-8 text. A file that is standard input takes it
// for role (input: StandardInputRole::take). Throws FileError, also for a file longer than
// messageFileByteLimit and for standard input that another role has taken.
std::string readTextOrFile(const options::BodySource& source, const std::function<std::string()>& textMessage,
                           const std::function<std::string(const std::string& path)>& fileMessage,
                           StandardInputRole& input, const std::string& role);

// How the message commands' log lines show a room: its text form as a quoted literal.
std::string quotedRoom(const RoomId& roomId);

// A new random transaction ID, logged at debug level.
TransactionId generateTransactionId();

// The transaction ID given on the command line (logged and used unchanged), or a new one made
// by generateTransactionId.
TransactionId chooseTransactionId(const std::optional<TransactionId>& given);

}  // namespace corvane::app
