// The start flow up to the hand-off to the daemon: the settings report, the order in which the
// files are read, what a failure leaves undone, and the environment handed over.

#include "Corvane/StartCommand.h"

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::app {
namespace {

using matrixapi::testing::CapturedLog;
using ::testing::ElementsAreArray;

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

}  // namespace
}  // namespace corvane::app
