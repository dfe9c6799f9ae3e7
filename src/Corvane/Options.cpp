/*
 * Turns the program's arguments into one typed command record, or into a screen with an exit code.
 * Each command struct declares its options on a CLI11 subcommand; the option callbacks fill the
 * struct's optionals while the parser runs, and record() then supplies the defaults. So the order
 * is fixed: declare, split off empty values, parse, and only then call record() on the command
 * that was chosen. Readers turn one argument into a value or a failure text, and that text travels
 * as a CLI::ValidationError to the error screen. parseOptions prints the screen when there is no
 * command and leaves by throwing ExitRequest. The showsPrec overloads render the records as text.
 */
#include "Corvane/Options.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Show.h"
#include "Corvane/Utf8.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <sstream>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace corvane::options {

namespace {

// ---------------------------------------------------------------------------------------------
// Texts of the screens

constexpr std::string_view programHeader = "corvane - Matrix multipurpose bot";
// Shared by the top level and the commands, so the help option reads the same on both.
constexpr std::string_view helpOptionText = "Show this help text";

constexpr std::string_view credentialsHelp =
    "Credentials JSON file for authentication (call “auth” command to get one)";
constexpr std::string_view roomIdHelp =
    "Room identifier (e.g. !ffffffffffffffffff:matrix.org) where to send text message to";
constexpr std::string_view replyToHelp = "Event ID this message is replying to";
constexpr std::string_view transactionIdHelp =
    "Transaction ID (any random UUID) for atomicity of the request "
    "(if not provided new random one will be generated)";
constexpr std::string_view logLevelHelp =
    "How noisy the log is "
    "(any message that is less than specified log level is silenced). "
    "Available LEVEL options (“off” completely silences the log): "
    "\"debug\", \"info\", \"warn\", \"error\", \"off\"";

constexpr std::string_view authDescription =
    "Authenticate using a Matrix account and get a JSON with credentials you can use for the bot";
constexpr std::string_view startDescription = "Start the bot daemon";
constexpr std::string_view sendMessageDescription =
    "Send text message to a room (will write a JSON object to stdout with transaction ID and server "
    "response)";
constexpr std::string_view editMessageDescription =
    "Edit existing text message event (will write a JSON object to stdout with transaction ID and "
    "server response)";

// This default and those down to the events timeout are used twice: the help text shows them and
// record() falls back to them, so one edit here keeps both in step.
constexpr std::string_view defaultInputFile = "/dev/stdin";
constexpr std::string_view defaultOutputFile = "/dev/stdout";
constexpr std::uint64_t defaultRetryLimit = 10;
constexpr std::int64_t defaultRetryDelayMicroseconds = 30'000'000;
constexpr std::int64_t defaultEventsTimeoutSeconds = 60;
// The help does not derive its text from this constant: LogLevelOption::declare writes "debug" by
// hand, so change the two together.
constexpr LogLevel defaultLogLevel = LogLevel::LevelDebug;

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// ---------------------------------------------------------------------------------------------
// Screen layout: help texts are paragraphs, re-flowed to the screen width.

constexpr std::size_t screenWidth = 80;

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives one per
// code point. The typographic quotes in the help texts take three bytes each, so “off” has 9 bytes
// but counts as 5; counting bytes would wrap such lines too early.
std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// Splits the paragraph into words at blanks and fills lines of at most width characters; a word
// longer than a line stands alone on its line.
std::string reflow(std::string_view paragraph, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    std::size_t i = 0;
    while (i < paragraph.size()) {
        while (i < paragraph.size() && (paragraph[i] == ' ' || paragraph[i] == '\n')) ++i;
        // start and i enclose one word, as byte offsets. Newlines were skipped like spaces, so
        // line breaks in the source text do not survive.
        std::size_t start = i;
        while (i < paragraph.size() && paragraph[i] != ' ' && paragraph[i] != '\n') ++i;
        // Blanks at the end of the paragraph lead to an empty word; stopping here keeps a trailing
        // space or an empty line out of the result.
        if (start == i) break;
        std::string_view word = paragraph.substr(start, i - start);
        std::size_t wordLength = codePointCount(word);
        // The 1 is the blank before the word. With width 10 and 4 characters on the line, a word
        // of 5 still fits (4 + 1 + 5 = 10) and one of 6 starts a new line. An empty line takes a
        // word of any length, which is why lineLength is tested first.
        if (lineLength > 0 && lineLength + 1 + wordLength > width) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += wordLength;
    }
    return out;
}

// Wraps descriptions before CLI11 lays them out. Option and command texts get the width that
// remains beside the name column, so that column plus text stay within screenWidth; the
// description of an app has no column beside it and gets the full width.
class ScreenFormatter : public CLI::Formatter {
public:
    // The first string is the key CLI11 looks up, the second is what it prints, so the key must
    // stay as the library spells it.
    ScreenFormatter() { label("SUBCOMMAND", "COMMAND"); }

    std::string make_option_desc(const CLI::Option* option) const override {
        return reflow(option->get_description(), screenWidth - get_column_width());
    }

    std::string make_subcommand(const CLI::App* command) const override {
        std::stringstream out;
        // The argument true asks for the aliases of the command along with its name.
        CLI::detail::format_help(out, command->get_display_name(true),
                                 reflow(command->get_description(), screenWidth - get_column_width()),
                                 get_column_width());
        return out.str();
    }

    std::string make_description(const CLI::App* app) const override {
        const std::string& description = app->get_description();
        // An empty description gives an empty string and not a lone newline, which would show as a
        // blank line in the help.
        return description.empty() ? std::string() : reflow(description, screenWidth) + "\n";
    }
};

// ---------------------------------------------------------------------------------------------
// Declaring options

// "--log-level" from "-l,--log-level": the name that error messages give.
std::string longName(std::string_view names) {
    // Everything from the first "--" on is kept, so the long name has to come last in the list.
    // Names without a "--" are returned whole.
    std::size_t at = names.find("--");
    return std::string(at == std::string_view::npos ? names : names.substr(at));
}

// The reader for arguments with nothing to check: it never reports failure. T must be
// constructible in braces from a string, as std::string and Password are.
template <class T>
ParseResult<T> acceptAny(std::string_view argument) {
    return ParseResult<T>::success(T{std::string(argument)});
}

// An option whose argument goes through reader into target; given once at most.
template <class T, class Reader>
CLI::Option* addOption(CLI::App& command, std::string_view names, std::string_view metavar,
                       std::string_view help, std::optional<T>& target, Reader reader) {
    std::string name = longName(names);
    // The callback runs later, inside app.parse, so it owns copies of reader and name but holds
    // target by reference. The struct with the target therefore has to stay alive and in place
    // until the parse is over.
    CLI::Option* option = command.add_option_function<std::string>(
        std::string(names),
        [&target, reader, name](const std::string& argument) {
            ParseResult<T> result = reader(argument);
            // ValidationError is a CLI::ParseError, so readCommandLine catches it and shows the
            // reader's message on the error screen with exit code 1.
            if (!result) throw CLI::ValidationError(name, result.message());
            target = std::move(result).value();
        },
        std::string(help));
    option->type_name(std::string(metavar));
    // Repeating an option fails the parse; otherwise one of the two values would be dropped
    // without a word.
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return option;
}

// An option whose argument is taken as written: a path.
template <class T>
CLI::Option* addTextOption(CLI::App& command, std::string_view names, std::string_view metavar,
                           std::string_view help, std::optional<T>& target) {
    // Paths skip the UTF-8 check that texts for the homeserver go through, since a file name on a
    // Unix system may be any bytes.
    return addOption(command, names, metavar, help, target, acceptAny<T>);
}

// The help option goes last, after the options of the command.
void addHelpOption(CLI::App& command) {
    // set_help_flag drops the help option the subcommand already has and adds a new one at the
    // end. That is why this has to be called after declare(); called earlier, the help option
    // would be listed first.
    command.set_help_flag("-h,--help", std::string(helpOptionText));
}

// The failure of a text that goes to the homeserver and is no UTF-8: it would be changed on the
// way (every invalid byte becomes U+FFFD in JSON), so it is refused. The text is not shown: it
// may be a password.
constexpr std::string_view notUtf8Text = "invalid byte sequence (not UTF-8 text)";

// The reader of a text that goes to the homeserver: bytes that are not UTF-8 are refused before
// read sees them.
template <class Read>
auto utf8Only(Read read) {
    // The returned reader keeps its own copy of read and has the same result type, taken through
    // decltype without running read. It can thus stand wherever the plain reader could.
    return [read](std::string_view argument) {
        using Result = decltype(read(argument));
        // This failure text leaves the argument out, unlike valueFailureText. Running the check
        // first also keeps read from quoting such bytes in a message of its own.
        if (!isUtf8Text(argument)) return Result::failure(std::string(notUtf8Text));
        return read(argument);
    };
}

// Any shape passes, but an empty ID names no event.
ParseResult<EventId> readNonEmptyEventId(std::string_view argument) {
    if (argument.empty()) return ParseResult<EventId>::failure(valueFailureText(argument));
    return ParseResult<EventId>::success(EventId{std::string(argument)});
}

const auto readUtf8Text = utf8Only(acceptAny<std::string>);  // a message body given as text
const auto readRoomId = utf8Only(roomIdParser);
const auto readEventId = utf8Only(readNonEmptyEventId);
const auto readMxid = utf8Only(mxidParser);
// acceptAny never fails, so the UTF-8 check is the one way a password is refused here, and its
// message does not repeat the password.
const auto readPassword = utf8Only(acceptAny<Password>);

// ---------------------------------------------------------------------------------------------
// The commands. Each holds what its options captured; record() builds its options record.

struct LogLevelOption {
    // Two levels of "empty" with different meanings: the outer one is empty when the option was
    // not given, the inner one when it was given as "off". So no option yields LevelDebug from
    // value(), while "--log-level off" yields std::nullopt. Flattening them would turn "off" into
    // the default.
    std::optional<std::optional<LogLevel>> given;

    void declare(CLI::App& command) {
        addOption(command, "-l,--log-level", "LEVEL", logLevelHelp, given, parseLogLevel)
            ->default_str(quoted("debug"));
    }
    std::optional<LogLevel> value() const { return given ? *given : std::optional<LogLevel>(defaultLogLevel); }
};

// A body given as text or read from a file; `defaultFile` is used when neither is given.
struct BodyOptions {
    // After a successful parse at most one of text and file is set, because declare() makes the
    // two options exclude each other.
    std::optional<std::string> text;
    std::optional<std::string> file;

    void declare(CLI::App& command, std::string_view textNames, std::string_view textMetavar,
                 std::string_view textHelp, std::string_view fileNames, std::string_view fileHelp,
                 std::optional<std::string_view> defaultFile) {
        CLI::Option* textOption = addOption(command, textNames, textMetavar, textHelp, text, readUtf8Text);
        CLI::Option* fileOption = addTextOption(command, fileNames, "FILE", fileHelp, file);
        // default_str only changes what the help shows; file stays empty when the option is
        // missing. The default itself is applied by the record() of the command, so the two must
        // name the same file.
        if (defaultFile) fileOption->default_str(quoted(*defaultFile));
        // CLI11 records the exclusion on both options, so the order on the command line does not
        // matter: giving both fails the parse.
        textOption->excludes(fileOption);
    }
    // Returns std::nullopt when neither option was given and leaves the meaning of that to the
    // caller: record() replaces it for the main message and passes it on for the other bodies. An
    // empty text counts as given, since the optional is tested and not the string.
    std::optional<BodySource> value() const {
        if (text) return BodySource(*text);
        // The SourceFile wrapper marks the string as a path. A bare string would select the text
        // alternative and the path itself would become the message.
        if (file) return BodySource(SourceFile{*file});
        return std::nullopt;
    }
};

// An absent password option and an absent file option both lead to reading the password from
// defaultInputFile, so only the MXID is mandatory.
struct AuthCommand {
    std::optional<Mxid> mxid;
    std::optional<Password> password;
    std::optional<std::string> passwordFile;
    std::optional<std::string> output;
    LogLevelOption logLevel;

    void declare(CLI::App& command) {
        // required() is what allows record() to dereference mxid without a test: the parse fails
        // when the option is missing.
        addOption(command, "-u,--mxid", "MXID", "MXID (in format @username:homeserver)", mxid, readMxid)
            ->required();
        CLI::Option* passwordOption = addOption(command, "-p,--password", "PASSWORD",
                                                "Password value (--password-file is more preferable)", password,
                                                readPassword);
        CLI::Option* fileOption = addTextOption(command, "-f,--password-file", "FILE",
                                                "Path to a file containing password (e.g. /dev/stdin)",
                                                passwordFile);
        fileOption->default_str(quoted(defaultInputFile));
        // Without this exclusion a password file given next to a password would be ignored
        // silently, because record() looks at password first.
        passwordOption->excludes(fileOption);
        addTextOption(command, "-o,--output", "FILE", "Where to save JSON with obtained credentials to", output)
            ->default_str(quoted(defaultOutputFile));
        logLevel.declare(command);
    }
    // Call it only after a parse that selected this command; before that mxid is empty and
    // dereferencing it is undefined. It copies out of the members and leaves them unchanged.
    AppCommand record() const {
        PasswordSource source = password ? PasswordSource(*password)
                                         : PasswordSource(SourceFile{passwordFile.value_or(std::string(defaultInputFile))});
        return AppCommandAuth{AuthOptions{*mxid, std::move(source), output.value_or(std::string(defaultOutputFile)),
                                          logLevel.value()}};
    }
};

// Both files are mandatory, the numbers have defaults, and eventToken has neither: left out, it
// goes into the record as an empty optional.
struct StartCommand {
    std::optional<std::string> credentials;
    std::optional<std::string> botConfig;
    std::optional<RetryLimit> retryLimit;
    std::optional<RetryDelay> retryDelay;
    std::optional<std::string> eventToken;
    std::optional<EventsTimeout> eventsTimeout;
    LogLevelOption logLevel;

    void declare(CLI::App& command) {
        addTextOption(command, "-a,--credentials", "FILE", credentialsHelp, credentials)->required();
        addTextOption(command, "-c,--bot-config", "FILE", "Bot configuration JSON file for bot authentication",
                      botConfig)
            ->required();
        addOption(command, "--retry-limit", "AMOUNT",
                  "How many times to retry failed Matrix API call before bot dies (0 or more)", retryLimit,
                  readRetryLimit)
            ->default_str(std::to_string(defaultRetryLimit));
        // The help shows this default through formatMicroseconds because the constant is in
        // microseconds while the option is given in seconds: 30'000'000 stands for 30 seconds.
        addOption(command, "--retry-delay", "SECONDS",
                  "How long to wait before each retry for failed Matrix API call (0 or more)", retryDelay,
                  readRetryDelay)
            ->default_str(formatMicroseconds(Microseconds{defaultRetryDelayMicroseconds}));
        addTextOption(command, "-e,--event-token", "FILE",
                      "Optional JSON file to read last event token from to start listening for new events from "
                      "and where to save last event token to "
                      "(useful to not loose events from the time when the bot was offline)",
                      eventToken);
        addOption(command, "--events-timeout", "SECONDS",
                  "Amount of seconds before waiting for next events returns early with an empty list of new "
                  "events to go to second iteration (infinite loop of events listening); at least 1",
                  eventsTimeout, readEventsTimeout)
            ->default_str(std::to_string(defaultEventsTimeoutSeconds) + " second(s)");
        logLevel.declare(command);
    }
    // Valid only after a parse that selected this command, as the first two members are
    // dereferenced. The values are matched to the fields of StartOptions by position, and the
    // first two are both strings, so swapping them would still compile.
    AppCommand record() const {
        return AppCommandStart{StartOptions{
            *credentials,
            *botConfig,
            retryLimit.value_or(RetryLimit{defaultRetryLimit}),
            retryDelay.value_or(RetryDelay{Microseconds{defaultRetryDelayMicroseconds}}),
            eventToken,
            eventsTimeout.value_or(EventsTimeout{Seconds{defaultEventsTimeoutSeconds}}),
            logLevel.value(),
        }};
    }
};

// The plain body and the HTML body are two independent BodyOptions, so the text of one may be
// combined with the file of the other; exclusion works only within a pair.
struct SendMessageCommand {
    std::optional<std::string> credentials;
    std::optional<RoomId> roomId;
    std::optional<EventId> replyTo;
    BodyOptions message;
    BodyOptions htmlMessage;
    std::optional<TransactionId> transactionId;
    LogLevelOption logLevel;

    void declare(CLI::App& command) {
        addTextOption(command, "-a,--credentials", "FILE", credentialsHelp, credentials)->required();
        addOption(command, "-r,--room-id", "ROOM_ID", roomIdHelp, roomId, readRoomId)->required();
        addOption(command, "--reply-to", "EVENT_ID", replyToHelp, replyTo, readEventId);
        message.declare(command, "-m,--message", "TEXT", "Text message to send to the room", "-f,--message-file",
                        "Path to a file to read text message from to send it to the room (e.g. /dev/stdin)",
                        defaultInputFile);
        // No default file is passed, so leaving out both HTML options means no HTML body; the
        // plain body alone falls back to standard input.
        htmlMessage.declare(command, "--html-message", "HTML", "HTML-formatted message to pair with plain text one",
                            "--html-message-file",
                            "Path to a file to read HTML-formatted message from to pair with plain text one",
                            std::nullopt);
        addOption(command, "-t,--transaction-id", "UUID", transactionIdHelp, transactionId, readTransactionId);
        logLevel.declare(command);
    }
    // Needs a successful parse, for credentials and roomId are dereferenced. The reply and the
    // transaction ID stay optional in the record: a missing transaction ID is passed on as
    // missing, not generated here.
    AppCommand record() const {
        return AppCommandSendMessage{SendMessageOptions{
            *credentials,
            *roomId,
            replyTo,
            message.value().value_or(BodySource(SourceFile{std::string(defaultInputFile)})),
            htmlMessage.value(),
            transactionId,
            logLevel.value(),
        }};
    }
};

// Four bodies share the BodyOptions mechanism, yet only message has a default. The other three
// remain empty when not given, so the code that uses the record can tell "not given" from an empty
// text.
struct EditMessageCommand {
    std::optional<std::string> credentials;
    std::optional<RoomId> roomId;
    std::optional<EventId> messageId;
    std::optional<EventId> replyTo;
    BodyOptions message;
    BodyOptions htmlMessage;
    BodyOptions messageCompat;
    BodyOptions htmlMessageCompat;
    std::optional<TransactionId> transactionId;
    LogLevelOption logLevel;

    void declare(CLI::App& command) {
        // This help text and the next are each used for two file options, the new body and its
        // compatibility variant, so their wording has to fit both.
        constexpr std::string_view messageFileHelp =
            "Path to a file to read new text message body from to send it to the room (e.g. /dev/stdin)";
        constexpr std::string_view htmlMessageFileHelp =
            "Path to a file to read new HTML-formatted message body from to pair with plain text one";
        addTextOption(command, "-a,--credentials", "FILE", credentialsHelp, credentials)->required();
        addOption(command, "-r,--room-id", "ROOM_ID", roomIdHelp, roomId, readRoomId)->required();
        // messageId is required while replyTo is not, though both go through the same reader;
        // record() dereferences the first and passes the second on as an optional.
        addOption(command, "--id", "EVENT_ID", "Event ID of the message that is about to be edited", messageId,
                  readEventId)
            ->required();
        addOption(command, "--reply-to", "EVENT_ID", replyToHelp, replyTo, readEventId);
        message.declare(command, "-m,--message", "TEXT", "New message plain text body", "-f,--message-file",
                        messageFileHelp, defaultInputFile);
        htmlMessage.declare(command, "--html-message", "HTML",
                            "New message HTML-formatted body to pair with plain text one", "--html-message-file",
                            htmlMessageFileHelp, std::nullopt);
        messageCompat.declare(command, "--compat-message", "TEXT",
                              "Old API compatible new message plain text body (when message edits are not "
                              "supported), “EDIT:” prefix template is used when not specified",
                              "--compat-message-file", messageFileHelp, std::nullopt);
        htmlMessageCompat.declare(command, "--compat-html-message", "HTML",
                                  "Old API compatible new message HTML-formatted body to pair with plain text one "
                                  "(when message edits are not supported), “<b>EDIT:</b>” prefix template is used "
                                  "when not specified",
                                  "--compat-html-message-file", htmlMessageFileHelp, std::nullopt);
        addOption(command, "-t,--transaction-id", "UUID", transactionIdHelp, transactionId, readTransactionId);
        logLevel.declare(command);
    }
    // Needs a successful parse, as the three required members are dereferenced. The last three
    // bodies have the same type and are matched by position, so a changed order would compile and
    // send the wrong body; keep it in line with the fields of EditMessageOptions.
    AppCommand record() const {
        return AppCommandEditMessage{EditMessageOptions{
            *credentials,
            *roomId,
            *messageId,
            replyTo,
            message.value().value_or(BodySource(SourceFile{std::string(defaultInputFile)})),
            htmlMessage.value(),
            messageCompat.value(),
            htmlMessageCompat.value(),
            transactionId,
            logLevel.value(),
        }};
    }
};

// The arguments as the parser gets them, each with the place it came from.
struct SplitArguments {
    // The three vectors run in parallel: index i describes one argument in all of them. From
    // "send-message" and "--message=" come the arguments "send-message", "--message" and "", the
    // positions 1, 2, 2 and the isValue flags false, false, true. Both halves of a split argument
    // keep the position the user typed.
    std::vector<std::string> arguments;
    std::vector<std::size_t> positions;  // 1 for the first argument after the program name
    std::vector<bool> isValue;           // the value of the option before it
};

// "--name=" with nothing after the "=" is an empty value; the parser would take the next
// argument for it instead, so such an argument is handed over as "--name" and "". An argument
// that is the value of the option before it (every option but the help takes one) is left as
// it is, whatever it looks like.
SplitArguments withEmptyValuesSplit(const std::vector<std::string>& arguments) {
    SplitArguments out;
    // Entries are added only through this lambda, which keeps the three vectors the same length.
    const auto add = [&](std::string argument, std::size_t position, bool value) {
        out.arguments.push_back(std::move(argument));
        out.positions.push_back(position);
        out.isValue.push_back(value);
    };
    bool optionsEnded = false;
    // Tells whether the next argument is the value of the current one. For short options this
    // holds for "-m" but not for "-mtext", which carries its value, nor for "-h", which takes
    // none.
    bool isValue = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::size_t position = i + 1;
        // Reads the flag and clears it in one step, so it covers just the one argument after the
        // option.
        const bool wasValue = std::exchange(isValue, false);
        // From a "--" on everything is copied unchanged, even "--x=". A "--" that stands where a
        // value is due does not count, as in "-m --".
        optionsEnded = optionsEnded || (!wasValue && argument == "--");
        // A lone "-" is no option name, so it is passed on like a plain word and expects no value
        // after it.
        if (wasValue || optionsEnded || !argument.starts_with("-") || argument == "-") {
            add(argument, position, wasValue);
        } else if (argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            // With an "=" the value is part of the argument, possibly empty, so the next argument
            // is a new one. "--help" is the one long option that takes no value.
            isValue = equals == std::string::npos && argument != "--help";
            // The first "=" must be the last character: "--message=" is split, "--message=a=" is
            // not. The size test leaves "--=" whole, as there would be no name in front of the
            // "=".
            if (argument.size() > 3 && equals == argument.size() - 1) {
                add(argument.substr(0, argument.size() - 1), position, false);
                add("", position, true);
            } else {
                add(argument, position, false);
            }
        } else {
            // A short option: its value is attached or the next argument.
            isValue = argument.size() == 2 && argument != "-h";
            add(argument, position, false);
        }
    }
    return out;
}

// Names an argument the parser could not place by its position, never by its text: after a
// password option given two words, the second one is such an argument.
std::string unexpectedArgumentText(const SplitArguments& split, const std::string& unexpected) {
    // Option values are skipped because the same word may occur as a value earlier. For
    // "edit-message --id x x" the third argument is the value of --id, so the message names
    // position 4. Among several equal words the first is named.
    for (std::size_t i = 0; i < split.arguments.size(); ++i)
        if (!split.isValue[i] && split.arguments[i] == unexpected)
            return "The argument at position " + std::to_string(split.positions[i]) + " was not expected";
    // Reached when the parser's text equals no entry outside the option values; no position is
    // given then, and the text is still kept back.
    return "An argument was not expected";
}

// The error screen: the parser's message, then the usage of the command concerned.
std::string errorScreen(const CLI::App& app, const ScreenFormatter& formatter, const CLI::ParseError& error,
                        std::string_view programName, const SplitArguments& split) {
    // Holds the commands the parser has reached, not all that exist. It is empty when the error
    // came before any command, and the usage shown is then that of the whole program.
    std::vector<CLI::App*> selected = app.get_subcommands();
    const CLI::App* concerned = selected.empty() ? &app : selected.front();
    std::string usageName(programName);
    // The usage line names both levels, such as "corvane auth"; with an empty program name the
    // blank is left out too.
    if (concerned != &app) usageName += (usageName.empty() ? "" : " ") + concerned->get_name();

    std::string message = error.what();
    // The type of the error decides the wording: leftover arguments come as ExtrasError, a missing
    // command or option as RequiredError. Other errors keep the parser's message.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // Only the first one, and only where it stands: the parser would list its text and what
        // follows too, and such an argument may be a word of a password.
        std::vector<std::string> rest = app.remaining(true);
        // remaining(true) also collects what was left over inside the command. If it is empty the
        // parser's own message stands.
        if (!rest.empty()) message = unexpectedArgumentText(split, rest.front());
    } else if (selected.empty() && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // The parser words the missing command in its own terms; name the command instead.
        std::vector<std::string> rest = app.remaining();
        // A word that is no command ends up here as well: with "foo" as the first argument, the
        // message says that the argument at position 1 was not expected. A required option missing
        // inside a command does not come here, because selected is not empty then, and the
        // parser's message names that option.
        message = rest.empty() ? "A command is required" : unexpectedArgumentText(split, rest.front());
    }
    return message + "\n" + formatter.make_usage(concerned, usageName) +
           "Run with --help for more information.\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

std::optional<LogLevel> appCommandLogLevel(const AppCommand& command) {
    // An empty result means that the log is off, not that the level is unknown; LogLevelOption has
    // already put in the default.
    return std::visit(
        [](const auto& alternative) -> std::optional<LogLevel> {
            using T = std::decay_t<decltype(alternative)>;
            // The branches are chosen at compile time, so each one only has to compile for its own
            // alternative. The last has no type test: a new command needs a branch of its own
            // before it.
            if constexpr (std::is_same_v<T, AppCommandAuth>) return alternative.options.authOptionsLogLevel;
            else if constexpr (std::is_same_v<T, AppCommandStart>) return alternative.options.startOptionsLogLevel;
            else if constexpr (std::is_same_v<T, AppCommandSendMessage>)
                return alternative.options.sendMessageOptionsLogLevel;
            else return alternative.options.editMessageOptionsLogLevel;
        },
        command);
}

// A path shows as "Right" and a value given directly as "Left"; the overloads for BodySource and
// PasswordSource both delegate here for the file case, so files look the same in either.
void showsPrec(std::string& out, int prec, const SourceFile& x) {
    showConstructor(out, prec, "Right", x.path);
}

void showsPrec(std::string& out, int prec, const BodySource& x) {
    if (const std::string* text = std::get_if<std::string>(&x)) {
        showConstructor(out, prec, "Left", *text);
    } else {
        showsPrec(out, prec, std::get<SourceFile>(x));
    }
}

// The password is handed on as a Password and not as a plain string, so what appears for it is
// decided by the code that shows that type.
void showsPrec(std::string& out, int prec, const PasswordSource& x) {
    if (const Password* password = std::get_if<Password>(&x)) {
        showConstructor(out, prec, "Left", *password);
    } else {
        showsPrec(out, prec, std::get<SourceFile>(x));
    }
}

// The field names are string literals that nothing ties to the members, so renaming a member means
// changing its string too. The same holds for the three records below.
void showsPrec(std::string& out, int prec, const AuthOptions& x) {
    showRecord(out, prec, "AuthOptions", field("authOptionsMxid", x.authOptionsMxid),
               field("authOptionsPassword", x.authOptionsPassword),
               field("authOptionsOutputFile", x.authOptionsOutputFile),
               field("authOptionsLogLevel", x.authOptionsLogLevel));
}

void showsPrec(std::string& out, int prec, const StartOptions& x) {
    showRecord(out, prec, "StartOptions", field("startOptionsCredentialsFile", x.startOptionsCredentialsFile),
               field("startOptionsBotConfigFile", x.startOptionsBotConfigFile),
               field("startOptionsRetryLimit", x.startOptionsRetryLimit),
               field("startOptionsRetryDelay", x.startOptionsRetryDelay),
               field("startOptionsEventTokenFile", x.startOptionsEventTokenFile),
               field("startOptionsEventsTimeout", x.startOptionsEventsTimeout),
               field("startOptionsLogLevel", x.startOptionsLogLevel));
}

void showsPrec(std::string& out, int prec, const SendMessageOptions& x) {
    showRecord(out, prec, "SendMessageOptions",
               field("sendMessageOptionsCredentialsFile", x.sendMessageOptionsCredentialsFile),
               field("sendMessageOptionsRoomId", x.sendMessageOptionsRoomId),
               field("sendMessageOptionsReplyTo", x.sendMessageOptionsReplyTo),
               field("sendMessageOptionsMessage", x.sendMessageOptionsMessage),
               field("sendMessageOptionsHtmlMessage", x.sendMessageOptionsHtmlMessage),
               field("sendMessageOptionsTransactionId", x.sendMessageOptionsTransactionId),
               field("sendMessageOptionsLogLevel", x.sendMessageOptionsLogLevel));
}

void showsPrec(std::string& out, int prec, const EditMessageOptions& x) {
    showRecord(out, prec, "EditMessageOptions",
               field("editMessageOptionsCredentialsFile", x.editMessageOptionsCredentialsFile),
               field("editMessageOptionsRoomId", x.editMessageOptionsRoomId),
               field("editMessageOptionsMessageId", x.editMessageOptionsMessageId),
               field("editMessageOptionsReplyTo", x.editMessageOptionsReplyTo),
               field("editMessageOptionsMessage", x.editMessageOptionsMessage),
               field("editMessageOptionsHtmlMessage", x.editMessageOptionsHtmlMessage),
               field("editMessageOptionsMessageCompat", x.editMessageOptionsMessageCompat),
               field("editMessageOptionsHtmlMessageCompat", x.editMessageOptionsHtmlMessageCompat),
               field("editMessageOptionsTransactionId", x.editMessageOptionsTransactionId),
               field("editMessageOptionsLogLevel", x.editMessageOptionsLogLevel));
}

// Shows the alternative's name as a constructor with its options record as the argument, using the
// overloads above for the record.
void showsPrec(std::string& out, int prec, const AppCommand& x) {
    std::visit(
        [&](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            // The last name is the fallback with no type test of its own; an alternative added to
            // AppCommand would be shown as "AppCommandEditMessage" until it gets a line here.
            std::string_view name = std::is_same_v<T, AppCommandAuth>          ? "AppCommandAuth"
                                    : std::is_same_v<T, AppCommandStart>       ? "AppCommandStart"
                                    : std::is_same_v<T, AppCommandSendMessage> ? "AppCommandSendMessage"
                                                                               : "AppCommandEditMessage";
            showConstructor(out, prec, name, alternative.options);
        },
        x);
}

// ---------------------------------------------------------------------------------------------
// Readers

std::string valueFailureText(std::string_view argument) {
    // The argument comes from the user and ends up on a screen, so it passes through
    // escapeControlCharacters before it is quoted.
    return "cannot parse value `" + escapeControlCharacters(argument) + "'";
}

// The names are compared exactly, so "Debug" or "warning" is refused.
ParseResult<std::optional<LogLevel>> parseLogLevel(std::string_view argument) {
    using Result = ParseResult<std::optional<LogLevel>>;
    // This is a success holding an empty level, which switches the log off; a failure would stop
    // the program with an error screen.
    if (argument == "off") return Result::success(std::nullopt);
    static constexpr std::array<std::pair<std::string_view, LogLevel>, 4> levels{{
        {"debug", LogLevel::LevelDebug},
        {"info", LogLevel::LevelInfo},
        {"warn", LogLevel::LevelWarn},
        {"error", LogLevel::LevelError},
    }};
    for (const auto& [name, level] : levels) {
        if (argument == name) return Result::success(level);
    }
    return Result::failure(valueFailureText(argument));
}

// Accepts just the form with 8-4-4-4-12 hex digits in either case: 32 digits and 4 hyphens make
// the 36 characters. The form is settled here, before parseUuid converts the text, and every
// refusal gives the same message.
ParseResult<TransactionId> readTransactionId(std::string_view argument) {
    auto failure = [&] { return ParseResult<TransactionId>::failure(valueFailureText(argument)); };
    if (argument.size() != 36) return failure();
    for (std::size_t i = 0; i < argument.size(); ++i) {
        char c = argument[i];
        bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // The hyphens have the indexes 8, 13, 18 and 23. There only "-" passes, and anywhere else
        // only a hex digit, so a misplaced hyphen fails as well.
        if (hyphenPlace ? c != '-' : !hexDigit) return failure();
    }
    std::optional<Uuid> uuid = parseUuid(argument);
    if (!uuid) return failure();
    return ParseResult<TransactionId>::success(TransactionId{*uuid});
}

namespace {

// The failure of a number that is well formed but cannot work.
std::string outOfRangeText(std::string_view argument, std::string_view range) {
    // The argument goes in without escaping. That holds only because callers check the form first,
    // so it consists of digits, signs, a point or an exponent letter; do not call this for
    // unchecked text.
    return "value `" + std::string(argument) + "' is out of range (" + std::string(range) + ")";
}

// The two helpers below keep the program clear of libm, which would otherwise be loaded at every
// start (at a cost of about half a MiB of resident memory) for the retry delay alone: libstdc++'s
// std::from_chars for a double brings in a call to fesetround, and std::nearbyint is one.

// The double nearest a decimal number already checked to be one ("-"?, digits, "." digits?,
// exponent?) that neither overflows nor underflows: glibc's strtod rounds correctly, as
// std::from_chars does, and in the "C" locale it reads the same form.
double decimalToDouble(std::string_view decimal) {
    // Made once, at the first call, and kept until the program ends. Plain strtod would follow the
    // locale of the process, and where that has a decimal comma "0.5" would be read as 0.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a terminating zero byte, which a string_view does not promise, hence the
    // copy.
    const std::string text(decimal);
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// The nearest whole number, ties to even. Adding and taking away 2^52 leaves a double no
// fraction digits to keep, so the default rounding mode does the work.
double roundedTiesToEven(double x) {
    constexpr double twoToThe52 = 4503599627370496.0;
    // Negative numbers are mirrored because the trick works only upwards: below 2^52 a double can
    // still hold halves, so a sum that falls under it would keep its fraction.
    if (x < 0) return -roundedTiesToEven(-x);
    // For 2.5 the sum lies midway between 2^52 + 2 and 2^52 + 3 and goes to the even one, giving
    // 2; 3.5 gives 4 in the same way. From 2^52 on a double is whole already and is returned as it
    // is. The sum must be computed as written: an option such as -ffast-math would let the
    // compiler cancel it.
    return x < twoToThe52 ? (x + twoToThe52) - twoToThe52 : x;
}

}  // namespace

ParseResult<RetryLimit> readRetryLimit(std::string_view argument) {
    // A minus sign is read so that a negative count is named as one.
    const bool negative = argument.starts_with('-');
    // Only one minus sign is taken off. from_chars accepts no sign for an unsigned type, so "--5"
    // and "+5" fail as malformed.
    const std::string_view digits = argument.substr(negative ? 1 : 0);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // On overflow from_chars still moves end past all the digits. A long number followed by a
    // letter is therefore malformed, while the long number alone is out of range.
    const bool tooLarge = error == std::errc::result_out_of_range;
    if (digits.empty() || (error != std::errc() && !tooLarge) || end != digits.data() + digits.size()) {
        return ParseResult<RetryLimit>::failure(valueFailureText(argument));
    }
    // value stays 0 after an overflow, so tooLarge has to be asked for separately. "-5" is out of
    // range, while "-0" passes as 0.
    if (tooLarge || (negative && value != 0)) {
        static const std::string range = "0 to " + std::to_string(std::numeric_limits<std::uint64_t>::max());
        return ParseResult<RetryLimit>::failure(outOfRangeText(argument, range));
    }
    return ParseResult<RetryLimit>::success(RetryLimit{value});
}

// Reads whole seconds. For a signed type from_chars takes the minus sign itself, so "-5" is a
// well-formed number that gets the range message, while "5s" cannot be parsed.
ParseResult<EventsTimeout> readEventsTimeout(std::string_view argument) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
    const bool tooLarge = error == std::errc::result_out_of_range;
    if (argument.empty() || (error != std::errc() && !tooLarge) || end != argument.data() + argument.size()) {
        return ParseResult<EventsTimeout>::failure(valueFailureText(argument));
    }
    // Overflow in either direction leaves value at 0, and tooLarge covers both.
    if (tooLarge || value < 1 || value > maxEventsTimeoutSeconds) {
        static const std::string range = "1 to " + std::to_string(maxEventsTimeoutSeconds) + " seconds";
        return ParseResult<EventsTimeout>::failure(outOfRangeText(argument, range));
    }
    return ParseResult<EventsTimeout>::success(EventsTimeout{Seconds{value}});
}

// Works in three steps: check the form, settle extreme sizes from the position of the first
// non-zero digit, then convert to a double and round to whole microseconds. "1.5e-3" has its
// leading digit at order 0 and the exponent -3, so the magnitude is -3; the conversion gives
// 0.0015 seconds, which becomes 1500 microseconds.
ParseResult<RetryDelay> readRetryDelay(std::string_view argument) {
    auto failure = [&] { return ParseResult<RetryDelay>::failure(valueFailureText(argument)); };
    auto outOfRange = [&] {
        return ParseResult<RetryDelay>::failure(
            outOfRangeText(argument, "0 seconds or more, less than 2^63 microseconds"));
    };
    auto success = [](std::int64_t microseconds) {
        return ParseResult<RetryDelay>::success(RetryDelay{Microseconds{microseconds}});
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    // The form: an optional "-", digits, an optional "." with digits, an optional exponent.
    std::size_t i = 0;
    const std::size_t n = argument.size();
    if (i < n && argument[i] == '-') ++i;
    const std::size_t integerStart = i;
    while (i < n && isDigit(argument[i])) ++i;
    const std::size_t integerEnd = i;
    // At least one digit has to stand before the point, so ".5" is refused, as is "5." by the test
    // on the fraction below.
    if (integerEnd == integerStart) return failure();
    std::size_t fractionStart = i;
    std::size_t fractionEnd = i;
    if (i < n && argument[i] == '.') {
        fractionStart = ++i;
        while (i < n && isDigit(argument[i])) ++i;
        fractionEnd = i;
        if (fractionEnd == fractionStart) return failure();
    }
    std::int64_t exponent = 0;
    if (i < n && (argument[i] == 'e' || argument[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        // The index moves past either sign, while the flag is set only for "-".
        if (i < n && (argument[i] == '-' || argument[i] == '+')) negativeExponent = argument[i++] == '-';
        const std::size_t exponentStart = i;
        // The exponent stops growing after it reaches 10^9 and so stays below 10^10, which keeps
        // the multiplication far from overflow however many digits follow.
        for (; i < n && isDigit(argument[i]); ++i) {
            // Saturates: anything this far out is decided by the bounds below.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (argument[i] - '0');
        }
        if (i == exponentStart) return failure();
        if (negativeExponent) exponent = -exponent;
    }
    // Anything left over, such as a unit or a trailing blank, makes the argument malformed.
    if (i != n) return failure();

    // The decimal order of magnitude of the leading non-zero digit: far out of range is decided
    // here, so that the conversion below only sees numbers that a double holds.
    std::string_view digits = argument.substr(integerStart, integerEnd - integerStart);
    std::string_view fraction = argument.substr(fractionStart, fractionEnd - fractionStart);
    // The power of ten of the first non-zero digit, before the exponent is added. "250" gives 3 -
    // 0 - 1 = 2, and "0.004" has its digit at index 2 of the fraction, which gives -3.
    std::int64_t leading = 0;
    bool nonZero = false;
    for (std::size_t k = 0; k < digits.size() && !nonZero; ++k) {
        if (digits[k] != '0') {
            leading = static_cast<std::int64_t>(digits.size() - k) - 1;
            nonZero = true;
        }
    }
    // Runs only if the digits before the point were all zeros, because nonZero ends the loop at
    // once otherwise.
    for (std::size_t k = 0; k < fraction.size() && !nonZero; ++k) {
        if (fraction[k] != '0') {
            leading = -static_cast<std::int64_t>(k) - 1;
            nonZero = true;
        }
    }
    // Zero is settled before the exponent is looked at, so "0e999" and "-0.0" are both a delay of
    // 0 and not out of range.
    if (!nonZero) return success(0);
    const std::int64_t magnitude = leading + exponent;
    // A negative number of this size ends here as well and gets the same message. Magnitudes up to
    // 20 may still be too large; the exact limit is tested after the conversion.
    if (magnitude > 20) return outOfRange();  // well beyond 2^63 microseconds
    // The sign plays no part here: "-1e-30" becomes 0, just as a small negative number does that
    // rounds to zero below.
    if (magnitude < -20) return success(0);   // well below half a microsecond

    const double microseconds = roundedTiesToEven(decimalToDouble(argument) * 1'000'000.0);
    // The limit itself is excluded, because 2^63 does not fit into std::int64_t and casting it
    // would be undefined.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // A negative delay cannot be waited; one that rounds to zero is no delay.
    if (!std::isfinite(microseconds) || microseconds >= limit || microseconds < 0) return outOfRange();
    // The cast is defined here: the largest double under the limit is 2^63 - 1024. "-0.0000001"
    // arrives as minus zero, which does not compare as less than 0, and yields 0.
    return success(static_cast<std::int64_t>(microseconds));
}

// ---------------------------------------------------------------------------------------------
// Parsing

std::variant<AppCommand, CommandLineExit> readCommandLine(std::string_view programName,
                                                          const std::vector<std::string>& arguments) {
    CLI::App app{std::string(programHeader), std::string(programName)};
    auto formatter = std::make_shared<ScreenFormatter>();
    // Set before the commands are added, because a CLI11 subcommand takes over the formatter of
    // its parent when it is created.
    app.formatter(formatter);
    app.set_help_flag("-h,--help", std::string(helpOptionText));
    // With one number the parser demands exactly one command, neither none nor two.
    app.require_subcommand(1);

    // The option callbacks write into these four objects through references, so they have to live
    // in this scope until record() has been called. All four are declared to the parser, but only
    // the chosen one is filled.
    AuthCommand auth;
    StartCommand start;
    SendMessageCommand sendMessage;
    EditMessageCommand editMessage;
    // The steps in here are ordered: declare() adds the options first, so that the help option
    // comes last.
    auto addCommand = [&](std::string_view name, std::string_view description, auto& command) {
        CLI::App* sub = app.add_subcommand(std::string(name), std::string(description));
        sub->group("Commands");
        command.declare(*sub);
        addHelpOption(*sub);
        return sub;
    };
    CLI::App* authApp = addCommand("auth", authDescription, auth);
    CLI::App* startApp = addCommand("start", startDescription, start);
    CLI::App* sendMessageApp = addCommand("send-message", sendMessageDescription, sendMessage);
    CLI::App* editMessageApp = addCommand("edit-message", editMessageDescription, editMessage);

    // Kept beside the parser's own list because errorScreen needs the positions to say where an
    // unexpected argument stands.
    const SplitArguments split = withEmptyValuesSplit(arguments);
    try {
        // The parser takes its arguments last first.
        std::vector<std::string> reversed = split.arguments;
        // A copy is reversed, so split keeps its original order for the error screen.
        std::reverse(reversed.begin(), reversed.end());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // The parser hands a help option given before the command to the command; the help
        // shown is that of the level where the option stands.
        const bool topLevel = app.get_help_ptr()->count() > 0;
        // CallForHelp is itself a ParseError, so its handler has to come first; otherwise a
        // request for help would end as an error with exit code 1. app.help() passes on to the
        // command that was reached, which is why the top-level help is built directly from the
        // formatter.
        return CommandLineExit{0, topLevel ? formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)
                                           : app.help()};
    } catch (const CLI::ParseError& error) {
        // Catches whatever else the parser rejects, including the ValidationError with which
        // addOption reports a reader's failure.
        return CommandLineExit{1, errorScreen(app, *formatter, error, programName, split)};
    }

    // By now the required options of the chosen command are known to be set, because the parse
    // would have thrown otherwise; record() relies on that.
    if (authApp->parsed()) return auth.record();
    if (startApp->parsed()) return start.record();
    if (sendMessageApp->parsed()) return sendMessage.record();
    if (editMessageApp->parsed()) return editMessage.record();
    // require_subcommand(1) leaves no other way out of a successful parse.
    return CommandLineExit{1, "A command is required\n"};
}

// Either returns a command or throws ExitRequest after writing the screen; it does not end the
// process itself, so the caller has to turn the exception into the exit status.
AppCommand parseOptions(std::string_view programName, const std::vector<std::string>& arguments) {
    std::variant<AppCommand, CommandLineExit> result = readCommandLine(programName, arguments);
    if (AppCommand* command = std::get_if<AppCommand>(&result)) return std::move(*command);
    const CommandLineExit& exit = std::get<CommandLineExit>(result);
    if (exit.exitCode == 0) {
        // Help that was asked for is regular output and goes to stdout with code 0; error screens
        // go to stderr, so they do not mix with the JSON a command writes.
        writeStdout(exit.screen);
    } else {
        try {
            writeAll(STDERR_FILENO, exit.screen, "<stderr>");
        } catch (const FileError&) {
            // Nowhere left to report it; the exit status still tells.
        }
    }
    // Reached after either screen, even if the error screen could not be written, so the exit code
    // always gets through.
    throw ExitRequest(exit.exitCode);
}

}  // namespace corvane::options
