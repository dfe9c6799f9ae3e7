#pragma once
// The command line: the four commands with their option records, and the parser that turns the
// process arguments into one AppCommand. The records are plain values; files that they name are
// opened by the commands, never here.

#include "Corvane/Log.h"
#include "Corvane/SharedTypes.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::options {

// A path as given on the command line (or an option's default); nothing checks it here.
using FilePath = std::string;

// The file alternative of a source: the value is to be read from this path.
struct SourceFile {
    FilePath path;
    friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

// A message body given on the command line, or the file that holds it.
using BodySource = std::variant<std::string, SourceFile>;
// The password given on the command line, or the file whose first line it is.
using PasswordSource = std::variant<Password, SourceFile>;

struct AuthOptions {
    Mxid authOptionsMxid;
    PasswordSource authOptionsPassword;
    FilePath authOptionsOutputFile;
    std::optional<LogLevel> authOptionsLogLevel;
    friend bool operator==(const AuthOptions&, const AuthOptions&) = default;
};

struct StartOptions {
    FilePath startOptionsCredentialsFile;
    FilePath startOptionsBotConfigFile;
    RetryLimit startOptionsRetryLimit;
    RetryDelay startOptionsRetryDelay;
    std::optional<FilePath> startOptionsEventTokenFile;
    EventsTimeout startOptionsEventsTimeout;
    std::optional<LogLevel> startOptionsLogLevel;
    friend bool operator==(const StartOptions&, const StartOptions&) = default;
};

struct SendMessageOptions {
    FilePath sendMessageOptionsCredentialsFile;
    RoomId sendMessageOptionsRoomId;
    std::optional<EventId> sendMessageOptionsReplyTo;
    BodySource sendMessageOptionsMessage;
    std::optional<BodySource> sendMessageOptionsHtmlMessage;
    std::optional<TransactionId> sendMessageOptionsTransactionId;
    std::optional<LogLevel> sendMessageOptionsLogLevel;
    friend bool operator==(const SendMessageOptions&, const SendMessageOptions&) = default;
};

struct EditMessageOptions {
    FilePath editMessageOptionsCredentialsFile;
    RoomId editMessageOptionsRoomId;
    EventId editMessageOptionsMessageId;
    std::optional<EventId> editMessageOptionsReplyTo;
    BodySource editMessageOptionsMessage;
    std::optional<BodySource> editMessageOptionsHtmlMessage;
    std::optional<BodySource> editMessageOptionsMessageCompat;
    std::optional<BodySource> editMessageOptionsHtmlMessageCompat;
    std::optional<TransactionId> editMessageOptionsTransactionId;
    std::optional<LogLevel> editMessageOptionsLogLevel;
    friend bool operator==(const EditMessageOptions&, const EditMessageOptions&) = default;
};

struct AppCommandAuth {
    AuthOptions options;
    friend bool operator==(const AppCommandAuth&, const AppCommandAuth&) = default;
};

struct AppCommandStart {
    StartOptions options;
    friend bool operator==(const AppCommandStart&, const AppCommandStart&) = default;
};

struct AppCommandSendMessage {
    SendMessageOptions options;
    friend bool operator==(const AppCommandSendMessage&, const AppCommandSendMessage&) = default;
};

struct AppCommandEditMessage {
    EditMessageOptions options;
    friend bool operator==(const AppCommandEditMessage&, const AppCommandEditMessage&) = default;
};

// The parsed command line: the command to run with its options.
using AppCommand = std::variant<AppCommandAuth, AppCommandStart, AppCommandSendMessage, AppCommandEditMessage>;

// The log level of whichever command it holds (absent: logging off).
std::optional<LogLevel> appCommandLogLevel(const AppCommand& command);

// Renderings: "Left " + text (or password, masked) / "Right " + quoted path for sources, and
// the record form for the rest.
void showsPrec(std::string& out, int prec, const SourceFile& x);
void showsPrec(std::string& out, int prec, const BodySource& x);
void showsPrec(std::string& out, int prec, const PasswordSource& x);
void showsPrec(std::string& out, int prec, const AuthOptions& x);
void showsPrec(std::string& out, int prec, const StartOptions& x);
void showsPrec(std::string& out, int prec, const SendMessageOptions& x);
void showsPrec(std::string& out, int prec, const EditMessageOptions& x);
void showsPrec(std::string& out, int prec, const AppCommand& x);

// ---------------------------------------------------------------------------------------------
// Readers of option values. Each takes the whole argument; a failure is the text that the
// parser's error shows after the option's name.

// "cannot parse value `" + argument + "'", the argument's control characters and invalid bytes
// escaped (escapeControlCharacters): the text goes to standard error unquoted.
std::string valueFailureText(std::string_view argument);

// "off" gives the absent level; "debug", "info", "warn", "error" their levels; exact case.
ParseResult<std::optional<LogLevel>> parseLogLevel(std::string_view argument);
// The canonical 8-4-4-4-12 form, hexadecimal digits of either case.
ParseResult<TransactionId> readTransactionId(std::string_view argument);
// Readers of numbers refuse a well-formed number that cannot work with
// "value `" + argument + "' is out of range (" + the range + ")".

// Decimal digits, within 64 bits. Digits after a minus sign are out of range unless they are
// all zeros, and so are digits beyond 64 bits.
ParseResult<RetryLimit> readRetryLimit(std::string_view argument);
// Seconds as a decimal number (fraction and exponent allowed), taken to whole microseconds with
// ties to even; a value below zero after rounding, or one that does not fit in 64-bit
// microseconds, is out of range. "NaN" and "inf" are not numbers here.
ParseResult<RetryDelay> readRetryDelay(std::string_view argument);

// The longest events time-out: the listener asks the homeserver for it in milliseconds, which
// must fit in 64 bits (3/2 of it, the client's own time-out, then fits too).
inline constexpr std::int64_t maxEventsTimeoutSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
// A whole number of seconds, from 1 (0 would end every wait at once) to
// maxEventsTimeoutSeconds; a number of either sign outside that is out of range.
ParseResult<EventsTimeout> readEventsTimeout(std::string_view argument);

// ---------------------------------------------------------------------------------------------
// Parsing

// A run of the parser that ends the program instead of giving a command: the help screen
// (exit status 0, for standard output) or an error with the usage (status 1, standard error).
struct CommandLineExit {
    int exitCode;
    std::string screen;
    friend bool operator==(const CommandLineExit&, const CommandLineExit&) = default;
};

// Parses the arguments after the program name; programName shows in usage lines.
// - An argument the parser cannot place is named by its position, never by its text, which may be
//   a word of a password.
// - A password, MXID, room or event ID or message text that is not UTF-8 is refused, as JSON
//   would carry it changed; so is an empty event ID.
std::variant<AppCommand, CommandLineExit> readCommandLine(std::string_view programName,
                                                          const std::vector<std::string>& arguments);

// readCommandLine, with its screen written out: on success the command; otherwise the help goes
// to standard output (a failed write throws FileError) or the error to standard error, and an
// ExitRequest with the screen's status is thrown.
AppCommand parseOptions(std::string_view programName, const std::vector<std::string>& arguments);

}  // namespace corvane::options
