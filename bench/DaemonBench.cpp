// The daemon's own work on the event stream, the homeserver request aside: an answer read into
// typed events, every event dispatched to both rule handlers (filters, reply templates), and
// the jobs they make written into the jobs queue. One iteration handles the 100-event fixture
// 1,000 times over (100,000 events) with the example configuration, whose unfiltered rules make
// a job of most messages; the queue is emptied after each answer, as the consumer would.

#include "Corvane/Bot/BotConfig.h"
#include "Corvane/Bot/EventsListener/Dispatch.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/Json/Value.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"
#include "Fixture.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <stop_token>

namespace {

using namespace corvane;

constexpr int kAnswersPerIteration = 1000;

void daemonEventsPath(benchmark::State& state, std::optional<LogLevel> level) {
    // Lines that pass the level are formatted in full and then dropped.
    LogStateHandle log = newLogStateHandle([](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
    setLogLevel(log, level);
    LoggerScope scope(log);
    const std::string& text = bench::eventsFixture();
    const bot::EventRules rules =
        bot::eventRulesOf(bot::parseBotConfig(json::parse(bench::sourceFile("docs/bot-config.example.json"))));
    const bot::jobs::BotJobsQueue queue = bot::jobs::newBotJobsQueue();
    std::size_t queued = 0;
    const bot::jobs::BotJobsWriter writeJob = [&](bot::jobs::BotJob job) {
        ++queued;
        queue.botJobsQueueWrite(std::move(job));
    };
    bot::WarnedEncryptedRooms warned;
    std::size_t events = 0;
    std::size_t jobs = 0;
    for (auto _ : state) {
        for (int answer = 0; answer < kAnswersPerIteration; ++answer) {
            const matrixapi::EventsResponseRead read = matrixapi::parseEventsResponse(json::parse(text));
            for (const matrixapi::ClientEvent& event : read.eventsResponse.eventsResponseChunk) {
                bot::handleRoomEvent(writeJob, rules, warned, event);
            }
            events += read.eventsResponse.eventsResponseChunk.size();
            jobs += queued;
            for (; queued > 0; --queued) benchmark::DoNotOptimize(queue.botJobsQueueRead(std::stop_token()));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["jobs_per_event"] = static_cast<double>(jobs) / static_cast<double>(events);
}

}  // namespace

BENCHMARK_CAPTURE(daemonEventsPath, log_off, std::nullopt)->Name("daemon/events_path/log_off")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(daemonEventsPath, log_info, LogLevel::LevelInfo)
    ->Name("daemon/events_path/log_info")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(daemonEventsPath, log_debug, LogLevel::LevelDebug)
    ->Name("daemon/events_path/log_debug")
    ->Unit(benchmark::kMillisecond);
