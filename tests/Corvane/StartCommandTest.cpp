// The start flow up to the hand-off to the daemon: the settings report, the order in which the
// files are read, what a failure leaves undone, and the environment handed over.

#include "Corvane/StartCommand.h"

#include "Corvane/Errors.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/FailureText.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <thread>

namespace corvane::app {
namespace {

using matrixapi::testing::CapturedLog;
using ::testing::ElementsAreArray;

// Every test here that runs the flow replaces the two file names with paths in its own temporary
// directory. The retry delay is counted in microseconds, so 30'000'000 is the 30.000 seconds of
// the report.
options::StartOptions defaultOptions() {
    return options::StartOptions{"creds.json",    "bot.json",          RetryLimit{10}, RetryDelay{Microseconds{30'000'000}},
                                 std::nullopt,    EventsTimeout{Seconds{60}}, LogLevel::LevelDebug};
}

// "LEVEL Module: message" of every entry.
std::vector<std::string> described(const CapturedLog& log) {
    std::vector<std::string> out;
    for (const e2e::LogEntry& entry : e2e::parseLogEntries(log.all())) out.push_back(e2e::describe(entry));
    return out;
}

TEST(StartSettingsTest, TheReportShowsEachSettingAsGiven) {
    struct Case {
        std::string name;
        RetryLimit limit;
        RetryDelay delay;
        std::optional<std::string> tokenFile;
        EventsTimeout timeout;
        std::vector<std::string> lines;
    };
    const std::string limitLine = "DEBUG Corvane.App: Failed Matrix API call retry limit: ";
    const std::string delayLine = "DEBUG Corvane.App: Failed Matrix API call retry interval: ";
    const std::string timeoutLine = "DEBUG Corvane.App: Matrix events listening timeout: ";
    const std::string noTokenFile =
        "WARNING Corvane.App: There’s no event token file provided, will start listening from next following events";
    const std::string tokenFileLine =
        "DEBUG Corvane.App: Event token file where to read from and save to last event token that is used as a "
        "starting point to get next events from: ";
    // The lists are matched whole and in order, so each row also fixes that the token file line
    // comes last and that nothing else is logged. The largest 64-bit limit would show as -1 if it
    // passed through a signed type. In the last path, the bytes C3 A9 are U+00E9, which the report
    // writes as the decimal escape \233, and each quote gets a backslash.
    const std::vector<Case> cases = {
        {"defaults", RetryLimit{10}, RetryDelay{Microseconds{30'000'000}}, std::nullopt, EventsTimeout{Seconds{60}},
         {limitLine + "10 (amount of retries before bot fails completely)", delayLine + "30.000 second(s)",
          timeoutLine + "60 second(s)", noTokenFile}},
        {"no retries, a fraction of a second, a token file that need not exist", RetryLimit{0},
         RetryDelay{Microseconds{1'500'000}}, "tokens.json", EventsTimeout{Seconds{0}},
         {limitLine + "0 (amount of retries before bot fails completely)", delayLine + "1.500 second(s)",
          timeoutLine + "0 second(s)", tokenFileLine + "\"tokens.json\""}},
        {"a negative time-out and a path with quotes and a non-ASCII letter", RetryLimit{18446744073709551615u},
         RetryDelay{Microseconds{0}}, "a \"b\" \xC3\xA9.json", EventsTimeout{Seconds{-5}},
         {limitLine + "18446744073709551615 (amount of retries before bot fails completely)",
          delayLine + "0.000 second(s)", timeoutLine + "-5 second(s)", tokenFileLine + "\"a \\\"b\\\" \\233.json\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a log of its own, as the whole list of entries is compared.
        CapturedLog log;
        options::StartOptions options = defaultOptions();
        options.startOptionsRetryLimit = c.limit;
        options.startOptionsRetryDelay = c.delay;
        options.startOptionsEventTokenFile = c.tokenFile;
        options.startOptionsEventsTimeout = c.timeout;
        logStartSettings(options);
        EXPECT_THAT(described(log), ElementsAreArray(c.lines));
    }
}

// ---------------------------------------------------------------------------------------------
// The flow

const std::string kCredentialsJson =
    R"({"access_token":"token-never-logged","home_server":"hs.example:8448","username":"b\"ot"})";

// Holds values, not the references that the runner receives, so a test can look at them after the
// flow has returned.
struct BotRun {
    std::optional<std::string> eventTokenFile;
    EventsTimeout eventsTimeout;
    bot::BotConfig config;
    BotEnv env;
};

// optionsFor() writes the input files into dir, and runner() takes the daemon's place and records
// its arguments in runs. An empty runs after a call therefore means that the flow stopped before
// the hand-off.
class StartCommandTest : public ::testing::Test {
protected:
    CapturedLog log;
    e2e::TempDir dir{"corvane-start-command-test"};
    std::vector<BotRun> runs;

    // The returned function keeps a pointer to the fixture, so it must not outlive the test. It
    // returns at once, so the flow comes back to the test instead of listening.
    BotRunner runner() {
        return [this](const std::optional<std::string>& tokenFile, EventsTimeout timeout, const bot::BotConfig& config,
                      const BotEnv& env) {
            // Goes to the same log as the flow's own messages, so the place of the hand-off among
            // them can be checked.
            logDebug("Corvane.App", "daemon");
            runs.push_back(BotRun{tokenFile, timeout, config, env});
        };
    }

    // An empty text asks for a file that is not there, so a file that exists but is empty cannot
    // be had from here; AnEmptyFileIsAUserError writes its own.
    options::StartOptions optionsFor(const std::string& credentials, const std::string& config) {
        options::StartOptions options = defaultOptions();
        // The missing names differ from the written ones, so a file left by an earlier case of the
        // same test is not found in place of a missing one.
        options.startOptionsCredentialsFile = credentials.empty() ? (dir / "missing.json").string()
                                                                  : dir.write("credentials.json", credentials).string();
        options.startOptionsBotConfigFile =
            config.empty() ? (dir / "missing-config.json").string() : dir.write("bot.json", config).string();
        return options;
    }
};

TEST_F(StartCommandTest, ReadsTheCredentialsThenTheConfigurationAndHandsEverythingToTheDaemon) {
    // White space after the JSON value must not make either read fail, unlike a second value: the
    // credentials end in a line break, the configuration in a blank and two line breaks.
    options::StartOptions options = optionsFor(kCredentialsJson + "\n", R"({"reply_to_media": []} )" "\n\n");
    options.startOptionsRetryLimit = RetryLimit{3};
    options.startOptionsRetryDelay = RetryDelay{Microseconds{1'500'000}};
    const std::string tokenFile = (dir / "tokens.json").string();
    options.startOptionsEventTokenFile = tokenFile;
    options.startOptionsEventsTimeout = EventsTimeout{Seconds{7}};

    runStartCommandWith(runner(), options);

    const std::vector<std::string> lines = described(log);
    // The indices below count on ten entries. Six are checked here; 1 to 4 are left to the report
    // of the settings, whose four lines StartSettingsTest compares.
    ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "INFO Corvane.App: Initializing the bot…");
    EXPECT_EQ(lines[5], "DEBUG Corvane.App: Reading and parsing credentials \"" +
                            options.startOptionsCredentialsFile + "\" file…");
    // The decoded user name holds a bare quote, which the log line escapes again; the home server
    // keeps its port.
    EXPECT_EQ(lines[6], "DEBUG Corvane.App: MXID: \"@b\\\"ot:hs.example:8448\"");
    EXPECT_EQ(lines[7], "DEBUG Corvane.App: Reading and parsing bot configuration from \"" +
                            options.startOptionsBotConfigFile + "\" file…");
    // The check of the event token file has no line of its own.
    EXPECT_EQ(lines[8], "INFO Corvane.App: Listening to events…");
    EXPECT_EQ(lines[9], "DEBUG Corvane.App: daemon");  // nothing between the last line and the daemon
    // Searches the raw text rather than the parsed entries, so that the access token is found
    // wherever in the log it stands.
    EXPECT_EQ(log.all().find("token-never-logged"), std::string::npos);

    ASSERT_EQ(runs.size(), 1u);
    const BotRun& run = runs[0];
    EXPECT_EQ(run.eventTokenFile, std::optional<std::string>(tokenFile));
    EXPECT_FALSE(std::filesystem::exists(tokenFile));  // checked, not made
    EXPECT_EQ(run.eventsTimeout, EventsTimeout{Seconds{7}});
    // A key given with an empty array becomes an empty list, while the field whose key is absent
    // stays nullopt.
    EXPECT_EQ(run.config, (bot::BotConfig{std::nullopt, std::vector<bot::BotConfigReplyToMedia>{}}));
    EXPECT_EQ(getCredentials(run.env),
              (auth::Credentials{Username{"b\"ot"}, HomeServer{"hs.example:8448"}, AccessToken{"token-never-logged"}}));
    EXPECT_EQ(getRetryLimit(run.env), RetryLimit{3});
    EXPECT_EQ(getRetryDelay(run.env), RetryDelay{Microseconds{1'500'000}});
    // Both ends reach one queue, empty at first: what is written is what is read next.
    const bot::jobs::BotJob job = bot::jobs::BotJobSendReaction{newTransactionId(), RoomId{ServerlessRoomId{"r"}}, EventId{"$e"}, "k"};
    botJobsWriter(run.env)(job);
    // A default-made stop token can never request a stop, so the read has only the queued job to
    // end it.
    EXPECT_EQ(botJobsReader(run.env)(std::stop_token()), job);
}

// Each row breaks one step and, but for the first, leaves the other inputs good, so the error can
// be laid to that step. The last message shows how far the flow got: after a credentials failure,
// the line about the configuration must not have been logged.
TEST_F(StartCommandTest, AFailureEndsTheFlowBeforeTheNextFileAndTheDaemon) {
    struct Case {
        std::string name;
        std::string credentials;  // "" for a missing file
        std::string config;       // "" for a missing file
        std::string failure;      // the start of the error's text
        std::string lastMessage;
        std::optional<std::string> tokenFile = std::nullopt;
    };
    const std::string readingConfig = "Reading and parsing bot configuration from ";
    // In the first row both files are missing, and the error must name the credentials. In the
    // last row the token file is the test's own directory, which cannot be opened as a file to
    // save to; as that check logs nothing, the last message is still the one about the
    // configuration.
    const std::vector<Case> cases = {
        {"missing credentials; the configuration is not opened", "", "", (dir / "missing.json").string() + ": open: ",
         "Reading and parsing credentials \"" + (dir / "missing.json").string() + "\" file…"},
        {"credentials that are an array", "[]", "{}", "user error (Error in $: ", "Reading and parsing credentials"},
        {"credentials followed by a second value", kCredentialsJson + " {}", "{}", "user error (Error in $",
         "Reading and parsing credentials"},
        {"missing configuration", kCredentialsJson, "", (dir / "missing-config.json").string() + ": open: ",
         readingConfig},
        {"configuration file holding only white space", kCredentialsJson, " \n\t", "user error (Error in $",
         readingConfig},
        {"configuration that is an array", kCredentialsJson, "[]",
         "user error (Error in $: parsing Corvane.Bot.BotConfig.BotConfig(BotConfig) failed, expected Object, but "
         "encountered Array)",
         readingConfig},
        {"configuration followed by a second value", kCredentialsJson, "{} {}", "user error (Error in $",
         readingConfig},
        {"configuration with a rule that does not fit", kCredentialsJson, R"({"react_to_users":[{}]})",
         "user error (Error in $['react_to_users'][0]: ", readingConfig},
        {"an event token file that could not be saved", kCredentialsJson, "{}",
         dir.path().string() + ": open: Is a directory", readingConfig, dir.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's log lives through all the cases, while the last message wanted here is
        // that of one case.
        CapturedLog caseLog;
        // The fixture is shared by the cases, so a daemon call recorded in one would otherwise
        // fail the later ones too.
        runs.clear();
        options::StartOptions options = optionsFor(c.credentials, c.config);
        options.startOptionsEventTokenFile = c.tokenFile;

        // A flow that returns gives "<no failure>", which begins with none of the expected texts
        // and so fails the next check.
        const std::string failure = testing::failureOf([&] { runStartCommandWith(runner(), options); });

        // Searching backwards from position 0 can match only there: the result is 0 when the text
        // starts with the expected one and npos otherwise.
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        EXPECT_TRUE(runs.empty());
        std::vector<std::string> messages;
        for (const e2e::LogEntry& entry : e2e::parseLogEntries(caseLog.all())) messages.push_back(entry.message);
        // back() needs an entry, so an empty log has to end the test here.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().rfind(c.lastMessage, 0), 0u) << messages.back();
    }
}

// The number of malloc arenas the process has, from glibc's own report.
int mallocArenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    // Ends the process by a signal instead of returning a number, so a report that could not be
    // had is not taken for a count.
    if (!report || malloc_info(0, report) != 0) std::abort();
    // The buffer's address and size are sure to be set only after a flush or a close, so the
    // stream is closed before text is read.
    std::fclose(report);
    int arenas = 0;
    // The cut goes one character past the start of the match, so the same heap element is not
    // found again: with two of them in the report the loop runs twice and arenas is 2.
    for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos; ++arenas)
        rest.remove_prefix(rest.find("<heap nr=") + 1);
    // The stream's buffer is the caller's to free, and not before the loop is done, since rest
    // looks into it.
    std::free(text);
    return arenas;
}

// The arenas that the start flow's daemon finds once a thread of its own has allocated, carried
// out of the flow by an exception, so that the files' directory is removed before the process
// exits (std::exit would skip its destructor); 100 when the daemon is never called.
int arenasAfterTheDaemonsThreadAllocated() {
    // Not derived from std::exception, so a handler for that type on the way out of the flow would
    // not catch it.
    struct ArenaCount {
        int arenas;
    };
    e2e::TempDir dir{"corvane-start-command-arena-test"};
    options::StartOptions options = defaultOptions();
    options.startOptionsCredentialsFile = dir.write("credentials.json", kCredentialsJson).string();
    options.startOptionsBotConfigFile = dir.write("bot.json", "{}").string();
    try {
        runStartCommandWith(
            [](const std::optional<std::string>&, EventsTimeout, const bot::BotConfig&, const BotEnv&) {
                // The thread's first allocation is what settles its arena, and join() makes sure
                // that this is done before the count is taken.
                std::thread([] { std::free(std::malloc(100)); }).join();
                // Thrown on the thread that called the daemon, not inside the new one, where an
                // escaping exception would end the process.
                throw ArenaCount{mallocArenas()};
            },
            options);
    } catch (const ArenaCount& count) {
        return count.arenas;
    }
    // Anything but 1, so that a flow that returns without its daemon does not pass for a single
    // arena.
    return 100;
}

// A thread that allocates gets an arena of its own unless the limit was set before: libcurl's
// resolver thread would, during the smoke test, before the daemon's threads exist. A fresh
// process (the death test's) is needed, since arenas made by earlier tests' threads stay.
TEST(StartCommandArenaTest, EveryThreadTheDaemonStartsSharesTheMainArena) {
    // The threadsafe style starts the test program anew for the death test, while the fast style
    // would only fork this process, arenas included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The count becomes the exit code: 1 is the main arena alone, and one more arena for the
    // thread would give 2.
    EXPECT_EXIT(std::exit(arenasAfterTheDaemonsThreadAllocated()), ::testing::ExitedWithCode(1), "");
}

// Zero bytes do not count as a configuration without rules; the flow's tests use {} for that.
TEST(BotConfigFileTest, AnEmptyFileIsAUserError) {
    CapturedLog log;
    e2e::TempDir dir{"corvane-bot-config-file-test"};
    StandardInputRole input;
    const std::string failure =
        testing::failureOf([&] { readBotConfigFile(dir.write("empty.json", "").string(), input); });
    EXPECT_EQ(failure.rfind("user error (Error in $", 0), 0u) << failure;
}

// An unknown key alone does not refuse the file, but its warning must be there even when decoding
// then fails: in the third row message_templates is reported, and the rule that holds nothing else
// is refused.
TEST(BotConfigFileTest, WarnsOfEachUnknownKeyBeforeDecoding) {
    struct Case {
        std::string config;
        std::vector<std::string> warnings;
        std::string failure;  // the start of the error's text
    };
    const std::string reads = "<no failure>";
    const std::string warning = "WARNING Corvane.App: Unknown key in the bot configuration, ignored: ";
    // In the second row the \n is a JSON escape, so the decoded key holds real line breaks. The
    // warning has to escape them again, or the rest of the key would start a line of the log that
    // looks like an entry of its own.
    const std::vector<Case> cases = {
        {R"({"react_to_users":[{"user_filter":["@alice:hs"],"leave_reactions":["x"]}]})",
         {warning + "$['react_to_users'][0]['user_filter']"}, reads},
        {R"({"react_to_users":[],"re\nact_to_users\n[1] forged line":[]})",
         {warning + R"($['re\nact_to_users\n[1] forged line'])"}, reads},
        {R"({"reply_to_media":[{"message_templates":[]}]})", {warning + "$['reply_to_media'][0]['message_templates']"},
         "user error (Error in $['reply_to_media'][0]: parsing Corvane.Bot.BotConfig.BotConfigReplyToMedia("},
        {R"({"reply_to_media":[{"message_template":[]}]})", {}, reads},
        // A template entry's own key refuses the file: no warning calls it ignored
        {R"({"reply_to_media":[{"message_template":[{"field":"body","x":1}]}]})", {},
         "user error (Error in $['reply_to_media'][0]['message_template'][0]: Failed to parse "
         "BotConfigReplyToMedia_MessageTemplateEntry (unexpected value: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        CapturedLog log;
        e2e::TempDir dir{"corvane-bot-config-file-test"};
        StandardInputRole input;
        const std::string failure =
            testing::failureOf([&] { readBotConfigFile(dir.write("bot.json", c.config).string(), input); });
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        std::vector<std::string> lines = described(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("DEBUG Corvane.App: Reading and parsing bot configuration from ", 0), 0u);
        // Drops the reading line, so that what is left must be exactly the warnings, in order, and
        // nothing in the rows that expect none.
        lines.erase(lines.begin());
        EXPECT_THAT(lines, ElementsAreArray(c.warnings));
    }
}

}  // namespace
}  // namespace corvane::app
