/*
 * Exercises the command line reader of the corvane program, from a list of arguments to either a
 * filled option record or an exit with a status and a screen. Arguments go through one small
 * helper: tests of good input unwrap the options of the command they expect, while tests of bad
 * input compare the beginning of the screen with an error line and the usage that follows it.
 * Further tests pin the help texts and their width, the rendering of records as text, and the log
 * level taken from a command. The tests share only a constant list of base arguments, so they do
 * not depend on the order in which they run.
 */
#include "Corvane/Options.h"

#include "Corvane/Bot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::options {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The program name is passed separately, so the arguments start with the command itself. Both
// outcomes come back in the variant, and tests of refused input need the exit alternative, which
// the helpers below turn into a test failure.
std::variant<AppCommand, CommandLineExit> parse(const std::vector<std::string>& arguments) {
    return readCommandLine("corvane", arguments);
}

// The command that the arguments parse to; fails the test when they do not parse.
AppCommand command(const std::vector<std::string>& arguments) {
    // The result needs a name here, because get_if returns a pointer into it that is still read
    // when the failure is reported.
    auto result = parse(arguments);
    if (const auto* exit = std::get_if<CommandLineExit>(&result)) {
        ADD_FAILURE() << "did not parse: " << exit->screen;
        // ADD_FAILURE records the failure but does not leave the function, so some command must
        // still be returned. The default start command lets the caller go on without an exception.
        return AppCommandStart{};
    }
    return std::get<AppCommand>(result);
}

// Alternative is the command type that the test expects, and the return type is deduced from its
// options member. EXPECT_TRUE is used because the ASSERT macros contain a plain return and so
// compile only in functions returning void.
template <class Alternative>
auto options(const std::vector<std::string>& arguments) {
    AppCommand parsed = command(arguments);
    EXPECT_TRUE(std::holds_alternative<Alternative>(parsed)) << show(parsed);
    // The alternative is tested a second time because the expectation above does not stop the
    // function, and std::get on the wrong alternative would throw. A mismatch gives an empty
    // record, so the comparisons in the caller still run and report their own differences.
    return std::holds_alternative<Alternative>(parsed) ? std::get<Alternative>(parsed).options
                                                       : decltype(Alternative::options){};
}

// Turns a text into the expected identifier through the parser itself. A text that does not parse
// fails the test and yields a value-initialized Uuid instead of reading an empty optional.
Uuid uuid(std::string_view text) {
    std::optional<Uuid> value = parseUuid(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Uuid{});
}

// The smallest start command that parses: both required options and nothing else. What a test
// reads beyond these two files is therefore a default or comes from its own extra arguments.
const std::vector<std::string> startBase = {"start", "-a", "creds.json", "-c", "bot.json"};

// Appends to a copy, so the shared base stays as it is. The extras come last, which lets a row end
// in an option with its value without disturbing the required ones.
std::vector<std::string> startWith(std::vector<std::string> extra) {
    std::vector<std::string> arguments = startBase;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// ---------------------------------------------------------------------------------------------
// Whole records: every option lands in its field, and defaults fill the rest.

TEST(OptionsTest, AuthFillsItsRecordAndDefaults) {
    // The user ID is split at its first colon: @bot:example.org:8448 gives the user name bot and
    // the server example.org:8448, port included. The expected record stands in parentheses of its
    // own because the preprocessor would otherwise take the commas between its braces as
    // separators of macro arguments.
    EXPECT_EQ(options<AppCommandAuth>({"auth", "--mxid", "@bot:example.org:8448", "-p", "s3cret", "-o", "out.json",
                                       "-l", "warn"}),
              (AuthOptions{Mxid{Username{"bot"}, HomeServer{"example.org:8448"}}, Password{"s3cret"}, "out.json",
                           LogLevel::LevelWarn}));
    // With neither a password nor a password file given, the source is a file, /dev/stdin, and not
    // an empty password. The output falls back to /dev/stdout in the same way.
    EXPECT_EQ(options<AppCommandAuth>({"auth", "-u", "@bot:example.org"}),
              (AuthOptions{Mxid{Username{"bot"}, HomeServer{"example.org"}}, SourceFile{"/dev/stdin"}, "/dev/stdout",
                           LogLevel::LevelDebug}));
    // The form with an equals sign must land in the same field as a password given directly, but
    // as the file alternative of the source.
    EXPECT_EQ(options<AppCommandAuth>({"auth", "-u", "@bot:example.org", "--password-file=pw.txt"}).authOptionsPassword,
              PasswordSource(SourceFile{"pw.txt"}));
}

TEST(OptionsTest, StartFillsItsRecordAndDefaults) {
    // The delay is written in seconds and kept in microseconds, so 2.5 becomes 2'500'000, while
    // the events time-out stays in whole seconds.
    EXPECT_EQ(options<AppCommandStart>(startWith({"--retry-limit", "3", "--retry-delay", "2.5", "-e", "token.json",
                                                  "--events-timeout", "30", "-l", "info"})),
              (StartOptions{"creds.json", "bot.json", RetryLimit{3}, RetryDelay{Microseconds{2'500'000}}, "token.json",
                            EventsTimeout{Seconds{30}}, LogLevel::LevelInfo}));
    // Only the required options are given, so this pins the defaults: 10 retries, 30 seconds
    // between them, a 60 second events time-out and the debug level. The token file has no default
    // path and stays empty.
    EXPECT_EQ(options<AppCommandStart>(startBase),
              (StartOptions{"creds.json", "bot.json", RetryLimit{10}, RetryDelay{Microseconds{30'000'000}}, std::nullopt,
                            EventsTimeout{Seconds{60}}, LogLevel::LevelDebug}));
}

TEST(OptionsTest, SendMessageFillsItsRecordAndDefaults) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The room ID loses its leading exclamation mark and is split into room and server, whereas
    // the event ID keeps its dollar sign. The message is given as text and the HTML message as a
    // file, so both alternatives of a body source occur in one record.
    EXPECT_EQ(options<AppCommandSendMessage>({"send-message", "-a", "c.json", "-r", "!room:example.org", "--reply-to",
                                              "$event", "-m", "hello", "--html-message-file", "h.html", "-t", id}),
              (SendMessageOptions{"c.json", LocatedRoomId{"room", HomeServer{"example.org"}}, EventId{"$event"},
                                  BodySource("hello"), BodySource(SourceFile{"h.html"}), TransactionId{uuid(id)},
                                  LogLevel::LevelDebug}));
    // A room ID without a colon gives the alternative that has no server. The plain message falls
    // back to standard input, but the HTML message stays empty, so leaving it out never causes a
    // second read of standard input.
    EXPECT_EQ(options<AppCommandSendMessage>({"send-message", "-a", "c.json", "-r", "!room"}),
              (SendMessageOptions{"c.json", ServerlessRoomId{"room"}, std::nullopt, BodySource(SourceFile{"/dev/stdin"}),
                                  std::nullopt, std::nullopt, LogLevel::LevelDebug}));
}

TEST(OptionsTest, EditMessageFillsItsRecordAndDefaults) {
    // The level off is stored as an empty optional, the last field here, and not as a level of its
    // own. The four bodies mix texts and files, so a value that landed in a neighbouring field
    // would show up as a difference.
    EXPECT_EQ(options<AppCommandEditMessage>({"edit-message", "-a", "c.json", "-r", "!r:h", "--id", "$old", "-f",
                                              "new.txt", "--html-message", "<b>new</b>", "--compat-message", "old",
                                              "--compat-html-message-file", "old.html", "-l", "off"}),
              (EditMessageOptions{"c.json", LocatedRoomId{"r", HomeServer{"h"}}, EventId{"$old"}, std::nullopt,
                                  BodySource(SourceFile{"new.txt"}), BodySource("<b>new</b>"), BodySource("old"),
                                  BodySource(SourceFile{"old.html"}), std::nullopt, std::nullopt}));
    // Only the message has a fallback source. The two compatibility texts stay empty, which keeps
    // the case of no text given apart from that of an empty text.
    EditMessageOptions defaults = options<AppCommandEditMessage>({"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e"});
    EXPECT_EQ(defaults.editMessageOptionsMessage, BodySource(SourceFile{"/dev/stdin"}));
    EXPECT_EQ(defaults.editMessageOptionsMessageCompat, std::nullopt);
    EXPECT_EQ(defaults.editMessageOptionsHtmlMessageCompat, std::nullopt);
    EXPECT_EQ(defaults.editMessageOptionsLogLevel, LogLevel::LevelDebug);
}

TEST(OptionsTest, ValuesAreTakenAsWritten) {
    // Empty texts, paths that do not exist and non-empty event IDs of any shape pass unchanged.
    auto send = options<AppCommandSendMessage>(
        {"send-message", "--credentials=", "-r", "!r:h", "--reply-to", "not an id", "--message="});
    // An empty value after the equals sign counts as given: the required credentials option is
    // satisfied by it, and the message is the empty text instead of the standard input default.
    EXPECT_EQ(send.sendMessageOptionsCredentialsFile, "");
    EXPECT_EQ(send.sendMessageOptionsReplyTo, EventId{"not an id"});
    EXPECT_EQ(send.sendMessageOptionsMessage, BodySource(""));
    // The value of an option is the next argument, also when it looks like an option.
    auto dashes = options<AppCommandSendMessage>(
        {"send-message", "-a", "c", "-r", "!r:h", "--reply-to", "--", "-m", "--html-message=", "--html-message="});
    // The two dashes are consumed as the value of the option before them and do not end the
    // options, since -m after them is still recognised.
    EXPECT_EQ(dashes.sendMessageOptionsReplyTo, EventId{"--"});
    // The option name occurs twice in the arguments. The first is swallowed as the message text,
    // and only the second sets the HTML message, to the empty text, so the limit of one use is not
    // exceeded.
    EXPECT_EQ(dashes.sendMessageOptionsMessage, BodySource("--html-message="));
    EXPECT_EQ(dashes.sendMessageOptionsHtmlMessage, BodySource(""));
    // UTF-8 beyond ASCII in the texts that go to the homeserver.
    auto auth = options<AppCommandAuth>({"auth", "-u", "@b\xC3\xA9:h", "-p", "p\xC3\xA4\xE2\x80\xA6"});
    EXPECT_EQ(auth.authOptionsMxid.mxidUsername, Username{"b\xC3\xA9"});
    EXPECT_EQ(auth.authOptionsPassword, PasswordSource(Password{"p\xC3\xA4\xE2\x80\xA6"}));
    auto edit = options<AppCommandEditMessage>({"edit-message", "-a", "c", "-r", "!r\xC3\xA9:h", "--id", "$\xF0\x9F\x91\x8D",
                                                "--reply-to", "$\xC3\xA4", "-m", "caf\xC3\xA9", "--html-message",
                                                "<b>\xE2\x80\xA6</b>", "--compat-message", "\xC3\xA9",
                                                "--compat-html-message", "\xC3\xA4"});
    // The expected value is wrapped in RoomId because the field is a variant, and the comparison
    // needs the same variant type on both sides.
    EXPECT_EQ(edit.editMessageOptionsRoomId, RoomId(LocatedRoomId{"r\xC3\xA9", HomeServer{"h"}}));
    EXPECT_EQ(edit.editMessageOptionsMessageId, EventId{"$\xF0\x9F\x91\x8D"});
    EXPECT_EQ(edit.editMessageOptionsReplyTo, EventId{"$\xC3\xA4"});
    EXPECT_EQ(edit.editMessageOptionsMessage, BodySource("caf\xC3\xA9"));
    EXPECT_EQ(edit.editMessageOptionsHtmlMessage, BodySource("<b>\xE2\x80\xA6</b>"));
    EXPECT_EQ(edit.editMessageOptionsMessageCompat, BodySource("\xC3\xA9"));
    EXPECT_EQ(edit.editMessageOptionsHtmlMessageCompat, BodySource("\xC3\xA4"));
    // File paths are not texts for the homeserver: any bytes pass.
    EXPECT_EQ(options<AppCommandSendMessage>({"send-message", "-a", "c\xFF", "-r", "!r", "-f", "m\xFF"})
                  .sendMessageOptionsMessage,
              BodySource(SourceFile{"m\xFF"}));
    // Attached short values.
    auto start = options<AppCommandStart>({"start", "-acreds", "-cbot", "-lerror"});
    // A short option takes the rest of its own argument as the value: -acreds is read as -a with
    // creds, and not as a group of single letters.
    EXPECT_EQ(start.startOptionsCredentialsFile, "creds");
    EXPECT_EQ(start.startOptionsLogLevel, LogLevel::LevelError);
}

// ---------------------------------------------------------------------------------------------
// Readers, through the parser: what each accepts and what it refuses with the value failure text.

struct ReaderCase {
    std::vector<std::string> extra;  // after the start options
    // An empty function marks a row that must be refused, and the test branches on that. A row
    // that parses leaves the error text empty, and that text is then not looked at.
    std::function<void(const StartOptions&)> check;  // when it parses
    std::string error;                                // the error line when it does not
};

TEST(OptionsTest, StartReaders) {
    // The reader rounds to whole microseconds, and a tie goes to the even neighbour: 0.0000015 and
    // 0.0000025 seconds both give 2, and 0.0000005 gives 0. Near the top the number is limited by
    // the precision of a double, where neighbours are 1024 apart: 9223372036854 seconds come out
    // as 9'223'372'036'853'999'616 microseconds, 384 below the exact product.
    auto delay = [](std::int64_t microseconds) {
        // The number is captured by value because the inner function is stored in the table and
        // runs long after the parameter of the outer one is gone.
        return [microseconds](const StartOptions& o) {
            EXPECT_EQ(o.startOptionsRetryDelay, RetryDelay{Microseconds{microseconds}});
        };
    };
    // The count is unsigned, so the largest one, 2^64 - 1, can be written as an expectation. The
    // refused row with -18446744073709551616 matters for the same reason: reduced to 64 bits,
    // -2^64 would become 0 and pass as a valid count.
    auto limit = [](std::uint64_t n) {
        return [n](const StartOptions& o) { EXPECT_EQ(o.startOptionsRetryLimit, RetryLimit{n}); };
    };
    // Whole seconds, with an upper bound that comes from milliseconds: 9223372036854775 times 1000
    // is 9223372036854775000, which still fits below 2^63, while one second more gives
    // 9223372036854776000 and does not.
    auto timeout = [](std::int64_t s) {
        return [s](const StartOptions& o) { EXPECT_EQ(o.startOptionsEventsTimeout, EventsTimeout{Seconds{s}}); };
    };
    // Takes an optional level, because the row for off expects the field to be empty.
    auto level = [](std::optional<LogLevel> l) {
        return [l](const StartOptions& o) { EXPECT_EQ(o.startOptionsLogLevel, l); };
    };
    // Control characters in a refused value are shown escaped. The bytes C2 9B are the control
    // character U+009B and appear as its decimal number, 155, and the lone byte FF appears as
    // 65533, the replacement character U+FFFD. The literals around the accented letter are split
    // in two because a hex escape takes in each hex digit that follows, and the b of bug is one.
    // Negative values mostly use the equals sign, but the -5 row shows that a separate argument
    // works too.
    const std::vector<ReaderCase> cases = {
        {{"-l", "off"}, level(std::nullopt), ""},
        {{"-l", "debug"}, level(LogLevel::LevelDebug), ""},
        {{"-l", "info"}, level(LogLevel::LevelInfo), ""},
        {{"--log-level", "warn"}, level(LogLevel::LevelWarn), ""},
        {{"--log-level=error"}, level(LogLevel::LevelError), ""},
        {{"-l", "DEBUG"}, nullptr, "--log-level: cannot parse value `DEBUG'"},
        {{"-l", "warning"}, nullptr, "--log-level: cannot parse value `warning'"},
        {{"-l", ""}, nullptr, "--log-level: cannot parse value `'"},
        // The value is shown on standard error unquoted: nothing in it may break the line or
        // reach the terminal as a control sequence; printable text, non-ASCII too, stays.
        {{"-l", "de\nbug\x1B[31m\a"}, nullptr, "--log-level: cannot parse value `de\\nbug\\ESC[31m\\a'"},
        {{"-l", "d\xC3\xA9" "bug\xC2\x9B\xFF"}, nullptr,
         "--log-level: cannot parse value `d\xC3\xA9" "bug\\155\\65533'"},

        {{"--retry-limit", "0"}, limit(0), ""},
        {{"--retry-limit", "18446744073709551615"}, limit(18446744073709551615u), ""},
        {{"--retry-limit=-0"}, limit(0), ""},
        // A count below zero or beyond 64 bits cannot work.
        {{"--retry-limit", "18446744073709551616"}, nullptr,
         "--retry-limit: value `18446744073709551616' is out of range (0 to 18446744073709551615)"},
        {{"--retry-limit=-1"}, nullptr, "--retry-limit: value `-1' is out of range (0 to 18446744073709551615)"},
        {{"--retry-limit=-18446744073709551616"}, nullptr,
         "--retry-limit: value `-18446744073709551616' is out of range (0 to 18446744073709551615)"},
        {{"--retry-limit=-"}, nullptr, "--retry-limit: cannot parse value `-'"},
        {{"--retry-limit=--1"}, nullptr, "--retry-limit: cannot parse value `--1'"},
        {{"--retry-limit", "1.0"}, nullptr, "--retry-limit: cannot parse value `1.0'"},
        {{"--retry-limit", "+1"}, nullptr, "--retry-limit: cannot parse value `+1'"},
        {{"--retry-limit", "1\n[ERROR] x"}, nullptr, "--retry-limit: cannot parse value `1\\n[ERROR] x'"},

        {{"--retry-delay", "0"}, delay(0), ""},
        {{"--retry-delay", "2"}, delay(2'000'000), ""},
        {{"--retry-delay", "1.5"}, delay(1'500'000), ""},
        {{"--retry-delay", "0.0000005"}, delay(0), ""},
        {{"--retry-delay", "0.0000015"}, delay(2), ""},
        {{"--retry-delay", "0.0000025"}, delay(2), ""},
        {{"--retry-delay", "0.1234565"}, delay(123'456), ""},
        {{"--retry-delay", "1e3"}, delay(1'000'000'000), ""},
        {{"--retry-delay", "25E-1"}, delay(2'500'000), ""},
        {{"--retry-delay", "1e-400"}, delay(0), ""},
        // Below zero a delay cannot be waited; what rounds to zero is no delay.
        {{"--retry-delay=-0"}, delay(0), ""},
        {{"--retry-delay=-0.0000004"}, delay(0), ""},
        {{"--retry-delay=-1e-400"}, delay(0), ""},
        {{"--retry-delay=-0.0000006"}, nullptr,
         "--retry-delay: value `-0.0000006' is out of range (0 seconds or more, less than 2^63 microseconds)"},
        {{"--retry-delay=-1.5"}, nullptr,
         "--retry-delay: value `-1.5' is out of range (0 seconds or more, less than 2^63 microseconds)"},
        {{"--retry-delay=-1e400"}, nullptr,
         "--retry-delay: value `-1e400' is out of range (0 seconds or more, less than 2^63 microseconds)"},
        // The largest delays in 64-bit microseconds, as a double holds them.
        {{"--retry-delay", "9223372036854"}, delay(9'223'372'036'853'999'616), ""},
        {{"--retry-delay", "9223372036854.776"}, nullptr,
         "--retry-delay: value `9223372036854.776' is out of range (0 seconds or more, less than 2^63 microseconds)"},
        {{"--retry-delay", "1e400"}, nullptr,
         "--retry-delay: value `1e400' is out of range (0 seconds or more, less than 2^63 microseconds)"},
        {{"--retry-delay", "NaN"}, nullptr, "--retry-delay: cannot parse value `NaN'"},
        {{"--retry-delay", "inf"}, nullptr, "--retry-delay: cannot parse value `inf'"},
        {{"--retry-delay", ".5"}, nullptr, "--retry-delay: cannot parse value `.5'"},
        {{"--retry-delay", "5."}, nullptr, "--retry-delay: cannot parse value `5.'"},
        {{"--retry-delay", "0x10"}, nullptr, "--retry-delay: cannot parse value `0x10'"},
        {{"--retry-delay", "1 "}, nullptr, "--retry-delay: cannot parse value `1 '"},
        {{"--retry-delay", "1\r\x07"}, nullptr, "--retry-delay: cannot parse value `1\\r\\a'"},

        {{"--events-timeout", "1"}, timeout(1), ""},
        // The longest time-out whose milliseconds fit in 64 bits.
        {{"--events-timeout", "9223372036854775"}, timeout(9'223'372'036'854'775), ""},
        // A time-out of zero or less ends every wait at once; a longer one overflows its conversions.
        {{"--events-timeout", "0"}, nullptr, "--events-timeout: value `0' is out of range (1 to 9223372036854775 seconds)"},
        {{"--events-timeout", "-5"}, nullptr,
         "--events-timeout: value `-5' is out of range (1 to 9223372036854775 seconds)"},
        {{"--events-timeout=-9223372036854775809"}, nullptr,
         "--events-timeout: value `-9223372036854775809' is out of range (1 to 9223372036854775 seconds)"},
        {{"--events-timeout", "9223372036854776"}, nullptr,
         "--events-timeout: value `9223372036854776' is out of range (1 to 9223372036854775 seconds)"},
        {{"--events-timeout", "9223372036854775808"}, nullptr,
         "--events-timeout: value `9223372036854775808' is out of range (1 to 9223372036854775 seconds)"},
        {{"--events-timeout", "1.5"}, nullptr, "--events-timeout: cannot parse value `1.5'"},
        {{"--events-timeout", "+1"}, nullptr, "--events-timeout: cannot parse value `+1'"},
        {{"--events-timeout", "\x1B]0;title\x07"}, nullptr, "--events-timeout: cannot parse value `\\ESC]0;title\\a'"},
    };
    for (const ReaderCase& c : cases) {
        // Adds the arguments of the row to each failure below, which would otherwise point to the
        // same lines for the whole table.
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        auto result = parse(startWith(c.extra));
        if (c.check) {
            // The exit screen is read only when the assertion fails, which is exactly when the
            // result holds that alternative, so std::get does not throw here. The assertion must
            // come before the next line, which takes the command out unconditionally.
            ASSERT_TRUE(std::holds_alternative<AppCommand>(result)) << std::get<CommandLineExit>(result).screen;
            c.check(std::get<AppCommandStart>(std::get<AppCommand>(result)).options);
        } else {
            ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
            const CommandLineExit& exit = std::get<CommandLineExit>(result);
            EXPECT_EQ(exit.exitCode, 1);
            // The newline added to the expected text makes this a match of the entire first line:
            // further words after the error would fail the row.
            EXPECT_THAT(exit.screen, StartsWith(c.error + "\n"));
            EXPECT_THAT(exit.screen, HasSubstr("Usage: corvane start"));
        }
    }
}

// The bound that the reader keeps is the one the daemon needs: the listener's milliseconds and the
// client's 3/2 of the time-out hold the longest one, and one second more would overflow.
TEST(OptionsTest, TheLongestEventsTimeoutSurvivesTheDaemonsConversions) {
    // Uses the constant itself and not its digits, so a change of the bound that the conversions
    // cannot bear fails here.
    const Seconds longest{maxEventsTimeoutSeconds};
    EXPECT_NO_THROW(secondsToMilliseconds(longest));
    EXPECT_NO_THROW(bot::requestHandlerTimeout(EventsTimeout{longest}));
    // Shows that the bound is tight: a single second more must be reported as an overflow, not
    // wrapped into a wrong or negative time.
    EXPECT_THROW(secondsToMilliseconds(Seconds{maxEventsTimeoutSeconds + 1}), std::overflow_error);
}

TEST(OptionsTest, TransactionIdReader) {
    const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Returns the raw result, since this test needs accepted and refused identifiers alike.
    auto send = [](std::string id) {
        return parse({"send-message", "-a", "c", "-r", "!r:h", "-t", std::move(id)});
    };
    // Hex digits in upper case are accepted, and the comparison with the lower case form shows
    // that the case does not survive in the parsed value.
    auto upper = send("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(std::holds_alternative<AppCommand>(upper));
    EXPECT_EQ(std::get<AppCommandSendMessage>(std::get<AppCommand>(upper)).options.sendMessageOptionsTransactionId,
              TransactionId{uuid(lower)});
    // Each text breaks one rule: no hyphens, surrounding braces, a trailing space, the letter g as
    // a hex digit, the first hyphen one place late, and no text at all. The late hyphen keeps the
    // length at 36, so counting characters is not enough to refuse it. The literals are wrapped in
    // std::string because the elements of the braced list must share one type for the loop to
    // deduce it.
    for (std::string bad : {std::string("0f8fad5bd9cb469fa16570867728950e"), "{" + lower + "}", lower + " ",
                            std::string("0f8fad5b-d9cb-469f-a165-70867728950g"),
                            std::string("0f8fad5bd-9cb-469f-a165-70867728950e"), std::string("")}) {
        auto result = send(bad);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << bad;
        EXPECT_THAT(std::get<CommandLineExit>(result).screen,
                    StartsWith("--transaction-id: cannot parse value `" + bad + "'\n"));
    }
}

TEST(OptionsTest, IdentifierReadersGiveTheParsersMessages) {
    // Gives the word parsed when nothing was refused. No expected message begins with it, so input
    // accepted by mistake fails the match with a readable text and does not throw.
    auto error = [](std::vector<std::string> arguments) {
        auto result = parse(arguments);
        return std::holds_alternative<CommandLineExit>(result) ? std::get<CommandLineExit>(result).screen
                                                               : std::string("parsed");
    };
    // For malformed identifiers the text after the option name is the message of the identifier
    // parser, which says what is empty, in place of the general one that quotes the value.
    EXPECT_THAT(error({"auth", "-u", "@:example.org"}), StartsWith("--mxid: Failed reading: Empty username\n"));
    EXPECT_THAT(error({"auth", "-u", "@bot:"}), StartsWith("--mxid: Failed reading: Empty home server\n"));
    EXPECT_THAT(error({"send-message", "-a", "c", "-r", "!"}),
                StartsWith("--room-id: Failed reading: Empty >=12 room id\n"));
}

// ---------------------------------------------------------------------------------------------
// Usage errors and help

TEST(OptionsTest, UsageErrorsEndWithStatusOneAndTheUsageOfTheCommand) {
    // One command line that must be refused. The first line and the usage are later joined by a
    // newline, so neither holds one itself.
    struct Case {
        // Positions in the messages count from 1 with the command included. In auth -u @a:b
        // -pcorrect s3cret the stray word is the fifth argument, as the attached password takes up
        // only one place. When several arguments are unexpected the first is reported: --retry at
        // position 6, not the words after it.
        std::vector<std::string> arguments;
        // Options are named by their long form even when the short one was typed. A missing
        // required option wins over an unexpected argument: start --cred c -c b complains about
        // --credentials and not about position 2.
        std::string firstLine;
        // The beginning of the usage line, which tells whose usage is shown: that of the program
        // while no known command was read, and that of the command afterwards.
        std::string usage;
    };
    // The byte sequences cover different ways to break UTF-8: FF occurs in no valid text, C3
    // before a colon lacks its second byte, ED A0 80 encodes a surrogate, C0 AF is an overlong
    // slash, and F4 90 80 80 lies beyond U+10FFFF. A decoder that checks only the lead bytes and
    // lengths would let some of them through.
    const std::vector<Case> cases = {
        {{}, "A command is required", "Usage: corvane [OPTIONS] COMMAND"},
        {{"bogus"}, "The argument at position 1 was not expected", "Usage: corvane [OPTIONS] COMMAND"},
        {{"start", "-a", "c"}, "--bot-config is required", "Usage: corvane start"},
        {{"start", "-c", "b"}, "--credentials is required", "Usage: corvane start"},
        {{"edit-message", "-a", "c", "-r", "!r:h"}, "--id is required", "Usage: corvane edit-message"},
        {{"auth", "-u", "@a:b", "-p", "x", "-f", "y"}, "--password excludes --password-file", "Usage: corvane auth"},
        {{"send-message", "-a", "c", "-r", "!r:h", "-m", "x", "-f", "y"}, "--message excludes --message-file",
         "Usage: corvane send-message"},
        {{"send-message", "-a", "c", "-r", "!r:h", "--html-message", "x", "--html-message-file", "y"},
         "--html-message excludes --html-message-file", "Usage: corvane send-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "e", "--compat-html-message", "x",
          "--compat-html-message-file", "y"},
         "--compat-html-message excludes --compat-html-message-file", "Usage: corvane edit-message"},
        {{"auth", "-u", "@a:b", "-u", "@c:d"}, "--mxid: At Most 1 required but received 2", "Usage: corvane auth"},
        {{"start", "-a", "c", "-c", "b", "-l", "info", "--log-level", "warn"},
         "--log-level: At Most 1 required but received 2", "Usage: corvane start"},
        {{"start", "-a", "c", "-c", "b", "-l"}, "--log-level: 1 required LEVEL missing", "Usage: corvane start"},
        // Long options are never abbreviated.
        {{"start", "--cred", "c", "-c", "b"}, "--credentials is required", "Usage: corvane start"},
        {{"start", "-a", "c", "-c", "b", "--retry", "1", "x"}, "The argument at position 6 was not expected",
         "Usage: corvane start"},
        // A short letter belongs to its own command only.
        {{"start", "-a", "c", "-c", "b", "-m", "x"}, "The argument at position 6 was not expected",
         "Usage: corvane start"},
        // An unexpected argument is named by its position only: it can be a word of a password.
        {{"auth", "-u", "@a:b", "--passwrd", "s3cret"}, "The argument at position 4 was not expected",
         "Usage: corvane auth"},
        {{"auth", "-u", "@a:b", "--password", "correct", "s3cret"}, "The argument at position 6 was not expected",
         "Usage: corvane auth"},
        {{"auth", "-u", "@a:b", "--password", "s3cret", "s3cret"}, "The argument at position 6 was not expected",
         "Usage: corvane auth"},
        {{"auth", "-u", "@a:b", "--password-file", "pw", "s3cret"}, "The argument at position 6 was not expected",
         "Usage: corvane auth"},
        {{"auth", "-u", "@a:b", "-pcorrect", "s3cret"}, "The argument at position 5 was not expected",
         "Usage: corvane auth"},
        {{"auth", "s3cret", "-u", "@a:b"}, "The argument at position 2 was not expected", "Usage: corvane auth"},
        // Bytes that are no UTF-8 would reach the homeserver changed; the text is not shown.
        {{"auth", "-u", "@a:b", "-p", "s3cret\xFF"}, "--password: invalid byte sequence (not UTF-8 text)",
         "Usage: corvane auth"},
        {{"auth", "-u", "@b\xC3:h", "-p", "x"}, "--mxid: invalid byte sequence (not UTF-8 text)", "Usage: corvane auth"},
        {{"send-message", "-a", "c", "-r", "!r:h", "-m", "s3cret\xFF"}, "--message: invalid byte sequence (not UTF-8 text)",
         "Usage: corvane send-message"},
        {{"send-message", "-a", "c", "-r", "!r:h", "--html-message=<b>\xFF</b>"},
         "--html-message: invalid byte sequence (not UTF-8 text)", "Usage: corvane send-message"},
        {{"send-message", "-a", "c", "-r", "!r:h", "--reply-to", "$\xFF"},
         "--reply-to: invalid byte sequence (not UTF-8 text)", "Usage: corvane send-message"},
        {{"send-message", "-a", "c", "-r", "!r\xFF:h"}, "--room-id: invalid byte sequence (not UTF-8 text)",
         "Usage: corvane send-message"},
        {{"edit-message", "-a", "c", "-r", "!\xED\xA0\x80"}, "--room-id: invalid byte sequence (not UTF-8 text)",
         "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$\xC0\xAF"}, "--id: invalid byte sequence (not UTF-8 text)",
         "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e", "--reply-to", "\xFF"},
         "--reply-to: invalid byte sequence (not UTF-8 text)", "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e", "-m", "\xFF"},
         "--message: invalid byte sequence (not UTF-8 text)", "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e", "--html-message", "\xF4\x90\x80\x80"},
         "--html-message: invalid byte sequence (not UTF-8 text)", "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e", "--compat-message", "old\xFF"},
         "--compat-message: invalid byte sequence (not UTF-8 text)", "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e", "--compat-html-message", "\xFF"},
         "--compat-html-message: invalid byte sequence (not UTF-8 text)", "Usage: corvane edit-message"},
        // An empty event ID names no event.
        {{"send-message", "-a", "c", "-r", "!r:h", "--reply-to", ""}, "--reply-to: cannot parse value `'",
         "Usage: corvane send-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id="}, "--id: cannot parse value `'", "Usage: corvane edit-message"},
        {{"edit-message", "-a", "c", "-r", "!r:h", "--id", "$e", "--reply-to="}, "--reply-to: cannot parse value `'",
         "Usage: corvane edit-message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        auto result = parse(c.arguments);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
        const CommandLineExit& exit = std::get<CommandLineExit>(result);
        EXPECT_EQ(exit.exitCode, 1);
        // Joining the two parts also pins that the usage comes directly after the error line, with
        // nothing in between.
        EXPECT_THAT(exit.screen, StartsWith(c.firstLine + "\n" + c.usage));
        EXPECT_THAT(exit.screen, ::testing::Not(HasSubstr("Show this help text")));  // no help screen
        // Runs for each row, though only some contain this word. It stands in the place of a
        // password, a message or a stray argument there, and it must not come back on the screen
        // in any of them.
        EXPECT_THAT(exit.screen, ::testing::Not(HasSubstr("s3cret")));
    }
}

TEST(OptionsTest, HelpScreensShowTheTextsAndDefaults) {
    // Returns the help screen as one line with its runs of spaces reduced, so that the
    // expectations do not depend on where the layout breaks a text. A command line that gives no
    // exit returns the word parsed, which the matches below then fail on.
    auto help = [](std::vector<std::string> arguments) {
        auto result = parse(arguments);
        if (!std::holds_alternative<CommandLineExit>(result)) return std::string("parsed");
        // Asking for help is a success and ends with status 0, unlike the usage errors, which end
        // with 1.
        EXPECT_EQ(std::get<CommandLineExit>(result).exitCode, 0);
        // The help screen is laid out for 80 columns.
        std::string screen = std::get<CommandLineExit>(result).screen;
        // A line break followed by indentation becomes a single space: Start the, a newline, six
        // spaces and bot daemon give Start the bot daemon. A newline adds its space without
        // looking at the one before, so an empty line leaves two spaces, and an expected text must
        // not reach across one.
        std::string unwrapped;
        for (char c : screen) {
            if (c == '\n') {
                // Joining the lines back lets the texts be matched whole.
                unwrapped += ' ';
            } else if (!(c == ' ' && !unwrapped.empty() && unwrapped.back() == ' ')) {
                unwrapped += c;
            }
        }
        return unwrapped;
    };
    std::string top = help({"--help"});
    EXPECT_THAT(top, StartsWith("corvane - Matrix multipurpose bot "));
    EXPECT_THAT(top, HasSubstr("-h,--help Show this help text"));
    EXPECT_THAT(top, HasSubstr("COMMAND"));
    EXPECT_THAT(top, HasSubstr("auth Authenticate using a Matrix account and get a JSON with credentials you can "
                               "use for the bot"));
    EXPECT_THAT(top, HasSubstr("start Start the bot daemon"));
    EXPECT_THAT(top, HasSubstr("send-message Send text message to a room (will write a JSON object to stdout with "
                               "transaction ID and server response)"));
    EXPECT_THAT(top, HasSubstr("edit-message Edit existing text message event (will write a JSON object to stdout "
                               "with transaction ID and server response)"));

    // The help shown is that of the level where the option stands.
    EXPECT_EQ(help({"-h", "auth"}), top);
    EXPECT_THAT(help({"auth", "-h"}), ::testing::Not(HasSubstr("corvane - Matrix multipurpose bot")));

    // Help wins over missing required options.
    std::string start = help({"start", "--help"});
    EXPECT_THAT(start, ::testing::Not(HasSubstr("corvane - Matrix multipurpose bot")));
    EXPECT_THAT(start, HasSubstr("Start the bot daemon"));
    EXPECT_THAT(start, HasSubstr("--retry-limit AMOUNT=10 How many times to retry failed Matrix API call before bot "
                                 "dies (0 or more)"));
    // The default is shown in seconds with three decimals, although the record keeps microseconds.
    // The default of the events time-out is a whole number of seconds and has no decimals.
    EXPECT_THAT(start, HasSubstr("--retry-delay SECONDS=30.000 second(s) How long to wait before each retry for failed "
                                 "Matrix API call (0 or more)"));
    EXPECT_THAT(start, HasSubstr("--events-timeout SECONDS=60 second(s)"));
    EXPECT_THAT(start, HasSubstr("(infinite loop of events listening); at least 1"));
    EXPECT_THAT(start, HasSubstr("-l,--log-level LEVEL=\"debug\" How noisy the log is (any message that is less than "
                                 "specified log level is silenced). Available LEVEL options (“off” completely silences "
                                 "the log): \"debug\", \"info\", \"warn\", \"error\", \"off\""));
    EXPECT_THAT(start, HasSubstr("Credentials JSON file for authentication (call “auth” command to get one)"));
    EXPECT_THAT(start, HasSubstr("(useful to not loose events from the time when the bot was offline)"));
    EXPECT_THAT(start, HasSubstr("-h,--help Show this help text"));
    // The options in record order, the help option last.
    EXPECT_LT(start.find("--credentials"), start.find("--bot-config"));
    EXPECT_LT(start.find("--events-timeout"), start.find("--log-level"));
    EXPECT_LT(start.find("--log-level"), start.find("--help"));

    std::string auth = help({"auth", "-h"});
    // The default file is displayed with its quotes, and it is the same path that the record tests
    // expect when the option is left out.
    EXPECT_THAT(auth, HasSubstr("-f,--password-file FILE=\"/dev/stdin\""));
    EXPECT_THAT(auth, HasSubstr("-o,--output FILE=\"/dev/stdout\""));
    EXPECT_THAT(auth, HasSubstr("Password value (--password-file is more preferable)"));

    std::string send = help({"send-message", "--help"});
    EXPECT_THAT(send, HasSubstr("Room identifier (e.g. !ffffffffffffffffff:matrix.org) where to send text message to"));
    EXPECT_THAT(send, HasSubstr("Transaction ID (any random UUID) for atomicity of the request (if not provided new "
                                "random one will be generated)"));
    EXPECT_THAT(send, HasSubstr("-f,--message-file FILE=\"/dev/stdin\""));

    std::string edit = help({"edit-message", "--help"});
    EXPECT_THAT(edit, HasSubstr("“EDIT:” prefix template is used when not specified"));
    EXPECT_THAT(edit, HasSubstr("“<b>EDIT:</b>” prefix template is used when not specified"));
    EXPECT_THAT(edit, HasSubstr("--id EVENT_ID"));
}

TEST(OptionsTest, HelpScreensFitEightyColumns) {
    // The outer type is spelled out because a type cannot be deduced from nested braces alone.
    for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"auth", "--help"}, {"start", "--help"}, {"send-message", "--help"}}) {
        auto result = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
        // The view points into the screen held by the result, which lives until the end of this
        // pass, so the lines below are cut out without copies.
        std::string_view screen = std::get<CommandLineExit>(result).screen;
        std::size_t start = 0;
        while (start < screen.size()) {
            // A last line without a newline makes this npos. The length computed from it is then
            // far too large, which substr allows: it cuts the length down to what is left.
            std::size_t end = screen.find('\n', start);
            std::string_view line = screen.substr(start, end - start);
            std::size_t width = 0;
            // Counts characters and not bytes by skipping UTF-8 continuation bytes, whose two top
            // bits are 10. A curly quote takes three bytes but adds 1, so the lines with such
            // quotes are not reported as too wide.
            for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(width, 80u) << line;
            // The case of npos is handled apart because adding 1 to it wraps to 0, and the loop
            // would start again from the first line without end.
            start = end == std::string_view::npos ? screen.size() : end + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(OptionsTest, RenderingMasksThePasswordAndMarksSources) {
    // The quotation mark in the file name checks the escaping inside rendered strings, and the
    // empty log level must be rendered as Nothing.
    AuthOptions auth{Mxid{Username{"bot"}, HomeServer{"h"}}, Password{"s3cret"}, "out\".json", std::nullopt};
    std::string rendered = show(AppCommand(AppCommandAuth{auth}));
    // A password or text given directly is rendered as Left and a file as Right. The mask takes
    // the place of the whole quoted password, so neither its characters nor its quotes appear. The
    // comparison covers the complete text, so a renamed field or a change in field order fails it
    // too.
    EXPECT_EQ(rendered,
              "AppCommandAuth (AuthOptions {authOptionsMxid = Mxid {mxidUsername = Username {unUsername = \"bot\"}, "
              "mxidHomeServer = HomeServer {unHomeServer = \"h\"}}, authOptionsPassword = Left (Password {unPassword = " +
                  std::string(secretMask) + "}), authOptionsOutputFile = \"out\\\".json\", authOptionsLogLevel = Nothing})");
    EXPECT_THAT(rendered, ::testing::Not(HasSubstr("s3cret")));

    EXPECT_EQ(show(std::optional<BodySource>(BodySource(SourceFile{"/dev/stdin"}))), "Just (Right \"/dev/stdin\")");
    // Rendering escapes printable characters beyond ASCII by their decimal code point, here 233
    // for U+00E9. The error lines of the parser differ in this: they leave such a letter as it is.
    EXPECT_EQ(show(BodySource("caf\xC3\xA9")), "Left \"caf\\233\"");
}

TEST(OptionsTest, SourcesDifferByAlternative) {
    // Both sides carry the same text, so only the alternative tells them apart. Otherwise a
    // message x and a message read from the file x would compare equal, and the record tests could
    // not notice a mix-up.
    EXPECT_NE(BodySource("x"), BodySource(SourceFile{"x"}));
    EXPECT_NE(PasswordSource(Password{"x"}), PasswordSource(SourceFile{"x"}));
}

TEST(OptionsTest, LogLevelOfEachCommand) {
    // Each command keeps its level in a field of its own record, so one line per command is
    // needed. The last one gives no level and checks that the default comes through as well.
    EXPECT_EQ(appCommandLogLevel(command({"auth", "-u", "@a:b", "-l", "off"})), std::nullopt);
    EXPECT_EQ(appCommandLogLevel(command(startWith({"-l", "warn"}))), LogLevel::LevelWarn);
    EXPECT_EQ(appCommandLogLevel(command({"send-message", "-a", "c", "-r", "!r", "-l", "error"})), LogLevel::LevelError);
    EXPECT_EQ(appCommandLogLevel(command({"edit-message", "-a", "c", "-r", "!r", "--id", "e"})), LogLevel::LevelDebug);
}

}  // namespace
}  // namespace corvane::options
