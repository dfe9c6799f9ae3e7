/*
 * Tests the log from the text of a single line up to many threads and failing writes to standard
 * error. A log state queues records until the first setLogLevel replays them through the level
 * filter; after that, lines that pass go straight to the sink. LogStateTest installs such a state
 * through a LoggerScope and collects its output, so its tests use the ordinary logging calls and
 * compare messages. Later tests send long lines in pieces, or replace descriptor 2 with a pipe, a
 * full device or nothing, and restore it afterwards. parseLine, messages and splitLines take the
 * output apart again.
 */
#include "Corvane/Log.h"

#include "support/SlowReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace corvane {
namespace {

constexpr std::string_view testModule = "Corvane.LogTest";

// As a chosen level, no value means that nothing is written, not even errors.
constexpr std::optional<LogLevel> off = std::nullopt;

// 2024-05-01T12:34:56Z
constexpr std::time_t may1st = 1714566896;

// ---- Time text and line format ---------------------------------------------------------------

struct TimeCase {
    std::int64_t seconds;
    long nanoseconds;
    std::string text;
};

// The fraction has nine digits with trailing zeros cut, and vanishes with its dot when it is zero:
// 120000000 ns is shown as .12, while 5 ns keeps its leading zeros. The dates cover the leap
// rules: 2000 has a 29 February, and 2100 has none, so a plain four-year rule would miss 1 March
// there. Years are padded to four characters, the minus sign included, and grow past 9999.
TEST(LogTest, TimeTextInUtcWithTrimmedNanoseconds) {
    const std::vector<TimeCase> cases = {
        {may1st, 0, "2024-05-01T12:34:56Z"},
        {may1st, 500'000'000, "2024-05-01T12:34:56.5Z"},
        {may1st, 1, "2024-05-01T12:34:56.000000001Z"},
        {may1st, 5, "2024-05-01T12:34:56.000000005Z"},
        {may1st, 120'000'000, "2024-05-01T12:34:56.12Z"},
        {may1st, 123'456'789, "2024-05-01T12:34:56.123456789Z"},
        {may1st, 999'999'990, "2024-05-01T12:34:56.99999999Z"},
        {0, 0, "1970-01-01T00:00:00Z"},
        {-1, 0, "1969-12-31T23:59:59Z"},
        {951782400, 0, "2000-02-29T00:00:00Z"},
        {951868799, 0, "2000-02-29T23:59:59Z"},
        {4107542400, 0, "2100-03-01T00:00:00Z"},
        {253402300799, 0, "9999-12-31T23:59:59Z"},
        {253402300800, 0, "10000-01-01T00:00:00Z"},
        {-62167219200, 0, "0000-01-01T00:00:00Z"},
        {-62167219201, 0, "-001-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        timespec reading{};
        reading.tv_sec = static_cast<std::time_t>(c.seconds);
        reading.tv_nsec = c.nanoseconds;
        EXPECT_EQ(captureLogTime(reading).unLogTime, c.text) << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

LogRecord sampleRecord(LogLevel level, std::string message) {
    return LogRecord{
        .logRecordTime = LogTime{"2024-05-01T12:34:56.123456789Z"},
        .logRecordLevel = level,
        .logRecordLocation = LogLocation{"src/Corvane/App.cpp", "corvane", "Corvane.App", {80, 5}, {80, 13}},
        .logRecordThread = ThreadId{"ThreadId 7"},
        .logRecordMessage = std::move(message),
    };
}

struct LineCase {
    LogLevel level;
    std::string message;
    std::string line;
};

TEST(LogTest, LineFormat) {
    const std::string prefix = "[2024-05-01T12:34:56.123456789Z]";
    // The blank after the thread belongs to the format, so an empty message still leaves it before
    // the line feed.
    const std::string rest = "[Corvane.App:80][ThreadId 7] ";
    const std::vector<LineCase> cases = {
        {LogLevel::LevelDebug, "Starting the application…", prefix + "[DEBUG]" + rest + "Starting the application…\n"},
        {LogLevel::LevelInfo, "Success!", prefix + "[INFO]" + rest + "Success!\n"},
        {LogLevel::LevelWarn, "w", prefix + "[WARNING]" + rest + "w\n"},
        {LogLevel::LevelError, "e", prefix + "[ERROR]" + rest + "e\n"},
        {LogLevel::LevelInfo, "", prefix + "[INFO]" + rest + "\n"},
        // Messages are written as they are: no escaping, continuation lines carry no prefix.
        {LogLevel::LevelInfo, "one\ntwo \"q\" \\", prefix + "[INFO]" + rest + "one\ntwo \"q\" \\\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLogLine(sampleRecord(c.level, c.message)), c.line);
}

// A record passes when the chosen level is at most its own, in the order debug, info, warn, error.
// With LevelWarn chosen, debug and info give no call, warn and error one each; with off the sink
// is not called.
TEST(LogTest, EmitFiltersByLevel) {
    const std::vector<LogLevel> levels = {LogLevel::LevelDebug, LogLevel::LevelInfo, LogLevel::LevelWarn,
                                          LogLevel::LevelError};
    for (const auto chosen : {std::optional(LogLevel::LevelDebug), std::optional(LogLevel::LevelWarn),
                              std::optional(LogLevel::LevelError), off}) {
        for (const auto level : levels) {
            int calls = 0;
            emitLogLine([&](std::string_view) { ++calls; }, sampleRecord(level, "m"), chosen);
            EXPECT_EQ(calls, chosen && *chosen <= level ? 1 : 0) << show(chosen) << " " << show(level);
        }
    }
}

// The fields of one written line; nothing when it is not one whole line in the log's format.
struct LineParts {
    std::string time;
    std::string level;
    std::string module;
    std::string thread;
    std::string message;
};

std::optional<LineParts> parseLine(std::string_view text) {
    // Requires exactly one line feed, at the very end. Two lines glued together or a line cut
    // short fail here, which the tests with threads and pieces rely on; a message that contains a
    // line feed is refused too.
    if (!text.ends_with('\n') || text.find('\n') != text.size() - 1) return std::nullopt;
    // Takes one bracketed group off the front of text. The content is copied to out before the
    // prefix is removed; on a mismatch text stays as it was.
    auto bracketed = [&](std::string& out) {
        const auto end = text.find(']');
        if (!text.starts_with('[') || end == std::string_view::npos) return false;
        out = text.substr(1, end - 1);
        text.remove_prefix(end + 1);
        return true;
    };
    LineParts parts;
    std::string location;
    if (!bracketed(parts.time) || !bracketed(parts.level) || !bracketed(location) || !bracketed(parts.thread) ||
        !text.starts_with(' ')) {
        return std::nullopt;
    }
    // Searching from the end splits "Corvane.App:80" at its last colon. At least one digit must
    // follow, and nothing but digits.
    const auto colon = location.rfind(':');
    if (colon == std::string::npos || colon + 1 == location.size() ||
        location.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
        !parts.thread.starts_with("ThreadId ") || !parts.time.ends_with('Z')) {
        return std::nullopt;
    }
    parts.module = location.substr(0, colon);
    parts.message = text.substr(1, text.size() - 2);
    return parts;
}

// ---- The log state ---------------------------------------------------------------------------

// A run's log state with its output collected and a clock the test sets; installed for the test.
class LogStateTest : public ::testing::Test {
protected:
    // The sink and the clock capture this and run whenever the state writes a line or stamps a
    // record. The members they touch are therefore declared before handle and scope, so they are
    // built earlier and destroyed later.
    LogStateTest()
        : handle(newLogStateHandle(
              [this](std::string_view line) {
                  // The state promises one sink call at a time; a second one at once is a fault.
                  EXPECT_FALSE(inSink.exchange(true));
                  ++sinkCalls;
                  if (failOnCall == sinkCalls) {
                      inSink = false;
                      throw std::runtime_error("sink failed");
                  }
                  written.emplace_back(line);
                  inSink = false;
              },
              [this] {
                  timespec now{};
                  now.tv_sec = may1st;
                  now.tv_nsec = nanos.load();
                  return now;
              })),
          scope(handle) {}

    // The messages of the written lines, in order.
    std::vector<std::string> messages() const {
        // Between groups a closing bracket is followed by an opening one, so the first "] " ends
        // the last group. In "[a] hi\n" it is found at 2; the message starts at 4 and has 7 - 2 -
        // 3 = 2 characters, which leaves out the line feed.
        std::vector<std::string> result;
        for (const auto& line : written) {
            const auto start = line.find("] ");
            result.push_back(line.substr(start + 2, line.size() - start - 3));
        }
        return result;
    }

    std::vector<std::string> written;
    // exchange returns the earlier value, so true there means that two sink calls overlapped.
    std::atomic<bool> inSink{false};
    std::size_t sinkCalls = 0;
    std::optional<std::size_t> failOnCall;
    std::atomic<long> nanos{0};
    LogStateHandle handle;
    LoggerScope scope;
};

void logAtLevel(LogLevel level, const std::string& message) {
    switch (level) {
        case LogLevel::LevelDebug: logDebug(testModule, message); break;
        case LogLevel::LevelInfo: logInfo(testModule, message); break;
        case LogLevel::LevelWarn: logWarn(testModule, message); break;
        case LogLevel::LevelError: logError(testModule, message); break;
    }
}

// The log writes this itself at debug level, so it shows up just when the first level set is
// LevelDebug.
const std::string handlingDebug = "Handling the log messages queue after initializing log level to: Just LevelDebug";

struct ReplayCase {
    std::string name;
    std::vector<LogLevel> queued;  // record i has the message "m" + i
    std::optional<LogLevel> level;
    std::vector<std::string> expected;
};

// Each case needs a state of its own, since the replay happens once, at the first setLogLevel. In
// the info case the queue is debug, info, debug: m0 and m2 are filtered, m1 is left, and the log's
// own debug line is dropped too.
TEST_F(LogStateTest, FirstLevelReplaysTheQueueThroughTheFilter) {
    using enum LogLevel;
    const std::vector<ReplayCase> cases = {
        {"debug", {LevelInfo, LevelDebug, LevelError}, LevelDebug, {handlingDebug, "m0", "m1", "m2"}},
        {"info drops debug and its own message", {LevelDebug, LevelInfo, LevelDebug}, LevelInfo, {"m1"}},
        {"warn", {LevelDebug, LevelWarn, LevelInfo, LevelError, LevelWarn}, LevelWarn, {"m1", "m3", "m4"}},
        {"off", {LevelError, LevelWarn}, off, {}},
        {"empty queue", {}, LevelDebug, {handlingDebug}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogStateHandle state = newLogStateHandle([this](std::string_view l) { written.emplace_back(l); });
        // Replaces the fixture's state for this pass of the loop, so the logging calls below reach
        // the state under test.
        LoggerScope inner(state);
        written.clear();
        for (std::size_t i = 0; i < c.queued.size(); ++i) logAtLevel(c.queued[i], "m" + std::to_string(i));
        EXPECT_TRUE(written.empty());
        // std::get throws if the state has left PreInit, so this also checks that it is still
        // waiting for a level.
        EXPECT_EQ(std::get<PreInit>(readLogState(state)).queue.size(), c.queued.size());

        setLogLevel(state, c.level);
        EXPECT_EQ(messages(), c.expected);
        EXPECT_EQ(readLogState(state), LogState{Initialized{c.level}});
    }
}

TEST_F(LogStateTest, ReplayedLinesKeepTheirOwnTimeThreadAndLocation) {
    nanos = 100'000'000;
    // The installed state serves other threads as well. Joining at once fixes the order: this
    // record is queued before the next one.
    std::thread([] { logInfo("Corvane.Elsewhere", "from another thread"); }).join();
    nanos = 200'000'000;
    logWarn(testModule, "from this thread");
    nanos = 300'000'000;
    // The replay happens at .3 s, yet the two queued lines must show .1 s and .2 s, the times at
    // which they were logged.
    setLogLevel(handle, LogLevel::LevelDebug);

    ASSERT_EQ(written.size(), 3u);
    const auto handling = parseLine(written[0]);
    const auto other = parseLine(written[1]);
    const auto own = parseLine(written[2]);
    ASSERT_TRUE(handling && other && own);

    // The switch's own message comes first although it is the latest.
    EXPECT_EQ(handling->time, "2024-05-01T12:34:56.3Z");
    EXPECT_EQ(handling->module, "Corvane.Log");
    EXPECT_EQ(handling->message, handlingDebug);

    EXPECT_EQ(other->time, "2024-05-01T12:34:56.1Z");
    EXPECT_EQ(other->level, "INFO");
    EXPECT_EQ(other->module, "Corvane.Elsewhere");
    EXPECT_EQ(own->time, "2024-05-01T12:34:56.2Z");
    EXPECT_EQ(own->level, "WARNING");
    EXPECT_EQ(own->module, "Corvane.LogTest");

    EXPECT_EQ(handling->thread, own->thread);
    EXPECT_NE(other->thread, own->thread);
    EXPECT_EQ(captureThreadId().unThreadId, own->thread);
}

TEST_F(LogStateTest, RecordsCarryTheCallersModuleAndLine) {
    logInfo(testModule, "here");
    const LogState state = readLogState(handle);
    const auto& queue = std::get<PreInit>(state).queue;
    ASSERT_EQ(queue.size(), 1u);
    const LogLocation& location = queue[0].logRecordLocation;
    EXPECT_EQ(location.logLocationModule, "Corvane.LogTest");
    // The path in front depends on how the compiler was called, so just the end is checked.
    EXPECT_TRUE(location.logLocationFile.ends_with("LogTest.cpp")) << location.logLocationFile;
    EXPECT_GT(location.logLocationStart.first, 0);
    EXPECT_EQ(location.logLocationStart.first, location.logLocationEnd.first);
}

TEST_F(LogStateTest, OffDropsTheQueueForGood) {
    logError(testModule, "lost");
    // The first level also empties the queue. With off nothing passes, so "lost" is gone, and the
    // later switch to debug cannot bring it back; that switch announces itself with the update
    // text, not the handling text.
    setLogLevel(handle, off);
    logError(testModule, "also lost");
    setLogLevel(handle, LogLevel::LevelDebug);
    logDebug(testModule, "written");
    EXPECT_EQ(messages(), (std::vector<std::string>{"Just updated the log level to: Just LevelDebug", "written"}));
}

TEST_F(LogStateTest, LaterLevelsOnlyReplaceTheLevel) {
    logInfo(testModule, "queued");
    setLogLevel(handle, LogLevel::LevelInfo);
    setLogLevel(handle, LogLevel::LevelWarn);  // its own message is debug: not written
    logInfo(testModule, "below warn");
    logWarn(testModule, "at warn");
    setLogLevel(handle, off);
    logError(testModule, "silenced");
    EXPECT_EQ(messages(), (std::vector<std::string>{"queued", "at warn"}));
    EXPECT_EQ(readLogState(handle), LogState{Initialized{off}});
}

struct ForceCase {
    std::string name;
    std::vector<std::optional<LogLevel>> levelsBefore;  // setLogLevel calls before forcing
    int forces;
    std::vector<std::string> expected;
    LogState after;
};

TEST_F(LogStateTest, ForcedInitialization) {
    const std::string received = "Received a request to force log level initialization…";
    const std::string forcing = "Forcing log initialization to debug level…";
    // Forcing changes the state just when no level is set: it goes to debug, and the queued line
    // comes out ahead of the two lines about forcing. A second call finds the level set and says
    // so. With error, off or info already chosen the level stays, and the texts about forcing,
    // which are debug, are filtered out.
    const std::vector<ForceCase> cases = {
        {"no level yet", {}, 1, {handlingDebug, "early", received, forcing}, Initialized{LogLevel::LevelDebug}},
        {"twice",
         {},
         2,
         {handlingDebug, "early", received, forcing, received,
          "Log is already initialized to (no reason to force initialization): Just LevelDebug"},
         Initialized{LogLevel::LevelDebug}},
        {"error level stays", {LogLevel::LevelError}, 1, {}, Initialized{LogLevel::LevelError}},
        {"off stays off", {off}, 1, {}, Initialized{off}},
        {"info level stays", {LogLevel::LevelInfo}, 1, {"early"}, Initialized{LogLevel::LevelInfo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogStateHandle state = newLogStateHandle([this](std::string_view l) { written.emplace_back(l); });
        LoggerScope inner(state);
        written.clear();
        logInfo(testModule, "early");
        for (const auto& level : c.levelsBefore) setLogLevel(state, level);
        for (int i = 0; i < c.forces; ++i) forceLogInitialization(state);
        EXPECT_EQ(messages(), c.expected);
        EXPECT_EQ(readLogState(state), c.after);
    }
}

TEST_F(LogStateTest, MessagesAreBuiltOnlyWhenQueuedOrWritten) {
    int builds = 0;
    const auto make = [&] {
        ++builds;
        return std::string("built");
    };
    logDebug(testModule, make);  // level unknown: built and queued
    EXPECT_EQ(builds, 1);
    setLogLevel(handle, LogLevel::LevelInfo);
    logDebug(testModule, make);  // filtered: never built
    EXPECT_EQ(builds, 1);
    logInfo(testModule, make);
    EXPECT_EQ(builds, 2);
    setLogLevel(handle, off);
    logError(testModule, make);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(messages(), (std::vector<std::string>{"built"}));

    // The empty handle hides the fixture's state until the end of the test.
    LoggerScope none(LogStateHandle{});  // nothing installed: calls do nothing
    logError(testModule, make);
    EXPECT_EQ(builds, 2);
}

struct DropCase {
    std::string name;
    std::size_t failingCall;  // the one sink call that throws, counted from 1
    std::vector<std::string> expected;
};

TEST_F(LogStateTest, ALineTheSinkCannotWriteIsDroppedAndTheRestStillGoOut) {
    // Sink calls: the level's own line, the two queued lines, then the live ones.
    const std::vector<DropCase> cases = {
        {"the level's own line", 1, {"queued 1", "queued 2", "live 1", "live 2"}},
        {"a queued line", 2, {handlingDebug, "queued 2", "live 1", "live 2"}},
        {"a live line", 4, {handlingDebug, "queued 1", "queued 2", "live 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t calls = 0;
        const LogStateHandle state = newLogStateHandle([&](std::string_view l) {
            // The call is counted before the throw, so one call fails and the later ones go
            // through. With failingCall 2 the calls are the level's line, queued 1, which is
            // dropped, queued 2, live 1 and live 2.
            if (++calls == c.failingCall) throw std::system_error(ENOSPC, std::generic_category(), "write");
            written.emplace_back(l);
        });
        LoggerScope inner(state);
        written.clear();
        logInfo(testModule, "queued 1");
        logInfo(testModule, "queued 2");
        // The failure must neither reach the caller nor stop the replay halfway: the other lines
        // go out and the state still becomes Initialized.
        EXPECT_NO_THROW(setLogLevel(state, LogLevel::LevelDebug));
        EXPECT_NO_THROW(logInfo(testModule, "live 1"));
        EXPECT_NO_THROW(logError(testModule, "live 2"));
        EXPECT_EQ(messages(), c.expected);
        EXPECT_EQ(readLogState(state), LogState{Initialized{LogLevel::LevelDebug}});
    }
}

TEST_F(LogStateTest, UninstalledAfterTheRun) {
    const LogStateHandle state = newLogStateHandle([this](std::string_view l) { written.emplace_back(l); });
    // No scope is open for this state; setLogLevel writes its own line through the handle all the
    // same, which is why written is cleared next.
    setLogLevel(state, LogLevel::LevelDebug);
    written.clear();
    // The body's exception passes through, and the state is uninstalled on the way. Lines go to
    // the sink of the given handle, here written, and not to standard error.
    EXPECT_THROW(withStderrLogger(state, [] { throw std::logic_error("body"); }), std::logic_error);
    EXPECT_EQ(withStderrLogger(state, [] {
                  logInfo(testModule, "inside");
                  return 42;
              }),
              42);
    logInfo(testModule, "outside");  // back to the fixture's queueing state
    EXPECT_EQ(messages(), (std::vector<std::string>{"inside"}));
    // The line logged outside was queued by the fixture's state, so the calls above put back what
    // was installed before them.
    EXPECT_EQ(std::get<PreInit>(readLogState(handle)).queue.size(), 1u);
}

// Many threads log while the level is set: every line that passes comes out exactly once and
// whole, and each thread's lines in the order it logged them, queued or not.
TEST_F(LogStateTest, ManyThreadsAcrossTheSwitch) {
    constexpr int threads = 8;
    // Even on purpose of the last check: at info a thread's written indices are 0, 2 and so on up
    // to 998, and next then ends at exactly 1000.
    constexpr int perThread = 1000;
    for (const auto level : {LogLevel::LevelDebug, LogLevel::LevelInfo}) {
        SCOPED_TRACE(show(level));
        std::vector<std::string> lines;
        const LogStateHandle state = newLogStateHandle([&](std::string_view l) {
            EXPECT_FALSE(inSink.exchange(true));
            lines.emplace_back(l);
            inSink = false;
        });
        LoggerScope inner(state);

        std::atomic<int> logged{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is copied, because the loop changes it while the threads run; the rest is shared
            // by reference and outlives the join below.
            workers.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < perThread; ++i) {
                    // Odd lines at debug: dropped from the queue and live alike at info.
                    if (i % 2 == 0) {
                        logInfo(testModule, [&] { return "t" + std::to_string(t) + " " + std::to_string(i); });
                    } else {
                        logDebug(testModule, "t" + std::to_string(t) + " " + std::to_string(i));
                    }
                    ++logged;
                }
            });
        }
        // Releases the waiting threads together. The level is set once at least 4000 of the 8000
        // calls have returned, so a long queue is replayed while threads may still be logging.
        go = true;
        while (logged < threads * perThread / 2) std::this_thread::yield();
        setLogLevel(state, level);
        for (auto& w : workers) w.join();

        // A thread's entry starts at 0 on first use. A lost, repeated or reordered line makes i
        // differ from the index expected.
        std::map<int, int> next;  // per thread: the index expected next
        const int step = level == LogLevel::LevelDebug ? 1 : 2;
        int handlingLines = 0;
        for (const auto& line : lines) {
            const auto parts = parseLine(line);
            ASSERT_TRUE(parts) << line;
            if (parts->module == "Corvane.Log") {
                ++handlingLines;
                continue;
            }
            int t = -1;
            int i = -1;
            ASSERT_EQ(std::sscanf(parts->message.c_str(), "t%d %d", &t, &i), 2) << line;
            ASSERT_EQ(i, next[t]) << "thread " << t;
            next[t] += step;
        }
        EXPECT_EQ(handlingLines, level == LogLevel::LevelDebug ? 1 : 0);
        // Lines lost at the very end leave no later index to disagree with, so the final value is
        // checked as well.
        for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], perThread) << "thread " << t;
    }
}

// Splits a sink's output into its lines, final line feeds kept.
std::vector<std::string> splitLines(const std::string& output) {
    // Text after the last line feed becomes a line without one, which parseLine then refuses:
    // "a\nb" gives "a\n" and "b". Empty output gives no lines.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        lines.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// The messages' lengths, for a failure text that stays readable.
std::string describeSizes(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) text += std::to_string(m.size()) + " ";
    return text;
}

TEST(LogTest, LongLinesArriveWholeAndUnchangedWhileAnotherThreadLogs) {
    // Escapes near the renderer's slice borders, and enough text for many pieces.
    std::string text;
    // Each round adds 10000 x and 6 more bytes, 400240 bytes in all. The literal is split after
    // \xA9, since the 1 would otherwise be read as part of the hexadecimal escape.
    for (int i = 0; i < 40; ++i) text += std::string(10000, 'x') + "\"\xC3\xA9" "1\x0E" "H";
    const std::string rendered = show(text);
    for (const LogSinkTakes takes : {LogSinkTakes::WholeLines, LogSinkTakes::Pieces}) {
        SCOPED_TRACE(takes == LogSinkTakes::Pieces ? "pieces" : "whole lines");
        // output and sinkCalls are changed without a lock, which relies on the state making one
        // sink call at a time; inSink checks that.
        std::string output;
        std::size_t sinkCalls = 0;
        std::atomic<bool> inSink{false};
        const LogStateHandle state = newLogStateHandle(
            [&](std::string_view piece) {
                EXPECT_FALSE(inSink.exchange(true));
                output += piece;
                ++sinkCalls;
                inSink = false;
            },
            readRealtimeClock, takes);
        setLogLevel(state, LogLevel::LevelDebug);
        LoggerScope scope(state);

        std::atomic<bool> done{false};
        std::thread other([&] {
            // Runs until the long lines are through, but for at least 100 lines, which the check
            // on nextShort expects.
            for (int i = 0; !done || i < 100; ++i) logInfo(testModule, "short " + std::to_string(i));
        });
        for (int k = 0; k < 3; ++k) {
            // Three ways to pass a message: appending to the given string, returning a finished
            // one, and plain text. Just the first is rendered as a quoted literal here.
            logDebug(testModule, [&](std::string& out) {
                out += "long: ";
                showTextLiteral(out, text);
            });
            logDebug(testModule, [&] { return "built: " + text; });
            logDebug(testModule, std::string_view(text));
        }
        // A rendering that fails after its first pieces have left: the part written is ended, so
        // the next line is a line of its own, and the failure reaches the caller.
        EXPECT_THROW(logDebug(testModule,
                              [&](std::string& out) {
                                  // In pieces, part of the line has left by now and cannot be
                                  // taken back; with whole lines nothing has reached the sink yet,
                                  // so no trace of it is expected.
                                  showTextLiteral(out, text);
                                  throw std::runtime_error("rendering failed");
                              }),
                     std::runtime_error);
        logDebug(testModule, "after the failure");
        done = true;
        other.join();

        std::vector<std::string> messages;
        int nextShort = 0;
        for (const std::string& line : splitLines(output)) {
            const auto parts = parseLine(line);
            ASSERT_TRUE(parts) << line.size();
            if (parts->message.starts_with("short ")) {
                ASSERT_EQ(parts->message, "short " + std::to_string(nextShort++));
                continue;
            }
            // The failed rendering's part: a beginning of the rendering, ended by a line feed.
            const bool brokenOff = parts->message.size() < rendered.size() && rendered.starts_with(parts->message) &&
                                   parts->message.size() > logPieceBytes;
            // How far the broken rendering got is not fixed, so a marker replaces it. An unbroken
            // line cannot be mistaken for it: the rendering begins with a quote, the other long
            // messages with a letter.
            messages.push_back(brokenOff ? "(broken off)" : parts->message);
        }
        std::vector<std::string> expected = {handlingDebug};
        for (int k = 0; k < 3; ++k) {
            expected.push_back("long: " + rendered);
            expected.push_back("built: " + text);
            expected.push_back(text);
        }
        if (takes == LogSinkTakes::Pieces) expected.push_back("(broken off)");
        expected.push_back("after the failure");
        // Compared as a bool, so that a failure prints sizes and not texts of 400000 characters.
        EXPECT_TRUE(messages == expected) << describeSizes(messages) << " instead of " << describeSizes(expected);
        EXPECT_GE(nextShort, 100);
        // More calls than lines shows that lines really were split.
        if (takes == LogSinkTakes::Pieces) {
            EXPECT_GT(sinkCalls, splitLines(output).size());
        }
    }
}

// ---- Standard error ---------------------------------------------------------------------------

// Points descriptor 2 at a pipe for the scope.
class StderrCapture {
public:
    // restore() has to run before read(): descriptor 2 is a copy of the write end, and read() ends
    // when no write end is open. Nothing drains the pipe until then, so a test's output must fit
    // into its buffer.
    StderrCapture() {
        EXPECT_EQ(::pipe(pipe_), 0);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(pipe_[1], STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string read() {
        ::close(pipe_[1]);
        // The destructor closes this entry again; -1 keeps it from closing a descriptor that has
        // been given the same number since.
        pipe_[1] = -1;
        std::string out;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(LogTest, StandardErrorSinkWritesLinesUnchanged) {
    // Made before descriptor 2 is redirected, so the test also shows that the sink writes to
    // whatever descriptor 2 is at the time of the call.
    const LogSink sink = stderrLogSink();
    StderrCapture capture;
    sink("[x][INFO][M:1][ThreadId 1] first\n");
    sink("second …\n");
    capture.restore();
    EXPECT_EQ(capture.read(), "[x][INFO][M:1][ThreadId 1] first\nsecond …\n");
}

TEST(LogTest, StandardErrorSinkReportsAFailedWrite) {
    const LogSink sink = stderrLogSink();
    const int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    // The exception is copied out, so that descriptor 2 is restored before the ASSERT can leave
    // the test.
    std::optional<std::system_error> error;
    try {
        sink("lost\n");
    } catch (const std::system_error& e) {
        error = e;
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code().value(), EBADF);
}

// A non-blocking standard error whose reader is slow takes a line in parts: each line, a long
// one written in pieces too, must still arrive whole with its line feed, never cut or glued.
TEST(LogTest, ANonBlockingStandardErrorWithASlowReaderGetsEveryLineWhole) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The flag belongs to the open pipe end and not to the descriptor number, so it holds for
    // descriptor 2 after the dup2 as well. With the pipe full, a write then fails or takes a part
    // of the data instead of waiting.
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    e2e::SlowReader reader(ends[0]);
    const std::string longText(3 * logPieceBytes, 'x');
    {
        const LogStateHandle state = newLogStateHandle();
        LoggerScope scope(state);
        // At info the log's own debug line is filtered, which leaves exactly the three lines
        // checked below.
        setLogLevel(state, LogLevel::LevelInfo);
        // More than the 65536 bytes a Linux pipe holds by default, so the line cannot fit into it
        // at once.
        logInfo(testModule, std::string(200000, 'a'));
        logInfo(testModule, [&](std::string& out) { showTextLiteral(out, longText); });
        logInfo(testModule, "last");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    const std::string received = reader.finish();
    const std::vector<std::string> lines = splitLines(received);
    ASSERT_EQ(lines.size(), 3u) << received.size();
    EXPECT_TRUE(lines[0].ends_with("] " + std::string(200000, 'a') + "\n"));
    EXPECT_TRUE(lines[1].ends_with("] \"" + longText + "\"\n"));
    EXPECT_TRUE(lines[2].ends_with("] last\n"));
}

// Standard error that takes no line, each way it happens: a full disk, a pipe whose reader has
// gone, a closed descriptor. The program's log state drops the lines and its callers go on.
TEST(LogTest, AStandardErrorThatCannotBeWrittenNeverFailsALogCall) {
    // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default. When
    // it is ignored, the write fails with EPIPE instead, and the log state can deal with that.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    const int saved = ::dup(STDERR_FILENO);
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"full disk",
         [] {
             // Writes to /dev/full fail with ENOSPC, as on a full disk. An ASSERT in this lambda
             // leaves the lambda, not the test.
             const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
             ASSERT_GE(full, 0);
             ::dup2(full, STDERR_FILENO);
             ::close(full);
         }},
        {"pipe without reader",
         [] {
             int ends[2];
             ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             ::close(ends[0]);
             ::dup2(ends[1], STDERR_FILENO);
             ::close(ends[1]);
         }},
        {"closed descriptor", [] { ::close(STDERR_FILENO); }},
    };
    for (const auto& [name, breakStderr] : cases) {
        SCOPED_TRACE(name);
        const LogStateHandle state = newLogStateHandle();
        LoggerScope scope(state);
        // Queued while standard error still works, so the replay in setLogLevel is the first to
        // meet the failure.
        logInfo(testModule, "queued");
        breakStderr();
        EXPECT_NO_THROW(setLogLevel(state, LogLevel::LevelDebug));
        EXPECT_NO_THROW(logError(testModule, "live"));
        EXPECT_NO_THROW(forceLogInitialization(state));
        ::dup2(saved, STDERR_FILENO);
    }
    ::close(saved);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// ---- Debug renderings ------------------------------------------------------------------------

struct ShowCase {
    std::string shown;
    std::string expected;
};

TEST(LogTest, DebugRenderings) {
    // Precedence 11 is that of a function argument in Haskell's showsPrec, whose form these
    // renderings follow, so a constructor with fields or arguments gets parentheses.
    auto at11 = [](const auto& value) {
        std::string out;
        showsPrec(out, 11, value);
        return out;
    };
    const LogRecord record{LogTime{"t"}, LogLevel::LevelInfo, LogLocation{"f.cpp", "corvane", "Corvane.M", {3, 5}, {3, 12}},
                           ThreadId{"ThreadId 2"}, "hi"};
    // Characters outside ASCII become decimal escapes: … is \8230 and é is \233. A digit follows
    // the é, so \& is put between, or the 1 would read as part of the number. A queued record is
    // shown as a tuple, without field names of its own.
    const std::vector<ShowCase> cases = {
        {show(ThreadId{""}), R"(ThreadId {unThreadId = ""})"},
        {at11(ThreadId{"ThreadId 1"}), R"((ThreadId {unThreadId = "ThreadId 1"}))"},
        {show(std::vector{ThreadId{"a"}}), R"([ThreadId {unThreadId = "a"}])"},
        {show(LogTime{"\"\\\n…é1"}), R"(LogTime {unLogTime = "\"\\\n\8230\233\&1"})"},
        {show(std::vector{LogTime{"a"}, LogTime{"b"}}), R"([LogTime {unLogTime = "a"},LogTime {unLogTime = "b"}])"},
        {show(LogState{Initialized{off}}), "Initialized Nothing"},
        {show(LogState{Initialized{LogLevel::LevelDebug}}), "Initialized (Just LevelDebug)"},
        {at11(LogState{Initialized{LogLevel::LevelWarn}}), "(Initialized (Just LevelWarn))"},
        {show(LogState{PreInit{}}), "PreInit (fromList [])"},
        {show(LogState{PreInit{{record}}}),
         R"(PreInit (fromList [(LogTime {unLogTime = "t"},LevelInfo,LogLocation {logLocationFile = "f.cpp", )"
         R"(logLocationPackage = "corvane", logLocationModule = "Corvane.M", logLocationStart = (3,5), )"
         R"(logLocationEnd = (3,12)},ThreadId {unThreadId = "ThreadId 2"},"hi")]))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);

    EXPECT_NE(ThreadId{"ThreadId 1"}, ThreadId{"ThreadId 1 "});
    EXPECT_EQ(LogState{PreInit{}}, LogState{PreInit{}});
    EXPECT_NE(LogState{Initialized{off}}, LogState{PreInit{}});
    EXPECT_NE(LogState{PreInit{{record}}}, LogState{PreInit{}});
}

}  // namespace
}  // namespace corvane
