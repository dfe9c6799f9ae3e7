// Reading and writing a realistic event-stream answer (about 100 events) with the system's JSON
// layer and with two well-known libraries, all on the same bytes.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"
#include "Fixture.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace {

using corvane::bench::eventsFixture;

// The fixture is fetched before the loop, so reading the file is not timed. The value lives inside
// the loop, so freeing the parsed tree is timed along with building it.
void corvaneParse(benchmark::State& state) {
    const std::string& text = eventsFixture();
    for (auto _ : state) {
        corvane::json::Value value = corvane::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    // The loop has ended here, so iterations() is the final count; times the input size it gives
    // the total bytes read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The value is parsed once, untimed. Throughput counts the bytes written, which need not equal the
// fixture's size, since the encoder chooses its own spacing and escapes.
void corvaneEncode(benchmark::State& state) {
    const corvane::json::Value value = corvane::json::parse(eventsFixture());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = corvane::json::encode(value);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The answer all the way into typed events, as the listener reads it: the text parsed, then
// every event read into its envelope and typed content. Counted in events.
void corvaneEventsResponse(benchmark::State& state) {
    const std::string& text = eventsFixture();
    std::size_t events = 0;
    for (auto _ : state) {
        corvane::matrixapi::EventsResponseRead read =
            corvane::matrixapi::parseEventsResponse(corvane::json::parse(text));
        // An event that cannot be read turns the result into an error, so that a rate over fewer
        // typed events does not pass for a good one.
        if (!read.eventFailures.empty()) state.SkipWithError(read.eventFailures.front().what());
        // Overwritten, not summed: each pass reads the same text, so the last count times the
        // iterations is the total. With 100 events and 50 iterations that is 5,000 items.
        events = read.eventsResponse.eventsResponseChunk.size();
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
}

// The typed reading alone, from an already parsed value.
void corvaneEventsResponseTyped(benchmark::State& state) {
    // Parsed outside the loop, so subtracting this time from that of corvaneEventsResponse roughly
    // gives the share of the JSON parse.
    const corvane::json::Value value = corvane::json::parse(eventsFixture());
    std::size_t events = 0;
    for (auto _ : state) {
        corvane::matrixapi::EventsResponseRead read = corvane::matrixapi::parseEventsResponse(value);
        events = read.eventsResponse.eventsResponseChunk.size();
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
}

void nlohmannParse(benchmark::State& state) {
    const std::string& text = eventsFixture();
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmannDump(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(eventsFixture());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = value.dump();
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The flags are a template argument because Parse takes them at compile time; each registered set
// gets its own instance.
template <unsigned Flags>
void rapidjsonParse(benchmark::State& state) {
    const std::string& text = eventsFixture();
    for (auto _ : state) {
        rapidjson::Document document;
        // This overload leaves the text unchanged, unlike in-situ parsing, so each iteration can
        // read the same shared string.
        document.Parse<Flags>(text.data(), text.size());
        if (document.HasParseError()) state.SkipWithError("rapidjson failed to parse the fixture");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void rapidjsonWrite(benchmark::State& state) {
    rapidjson::Document document;
    const std::string& text = eventsFixture();
    document.Parse(text.data(), text.size());
    std::size_t size = 0;
    for (auto _ : state) {
        // A new buffer each time keeps its allocation and growth in the measurement, as the fresh
        // output string does in the other writers.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(corvaneParse)->Name("corvane/parse");
BENCHMARK(nlohmannParse)->Name("nlohmann/parse");
BENCHMARK(rapidjsonParse<rapidjson::kParseDefaultFlags>)->Name("rapidjson/parse");
// Unlike the default flags, this also validates the UTF-8 of strings, so the gap to the line above
// is the price of that check.
BENCHMARK(rapidjsonParse<rapidjson::kParseValidateEncodingFlag>)->Name("rapidjson/parse_utf8_checked");
BENCHMARK(corvaneEncode)->Name("corvane/encode");
BENCHMARK(nlohmannDump)->Name("nlohmann/dump");
BENCHMARK(rapidjsonWrite)->Name("rapidjson/write");
BENCHMARK(corvaneEventsResponse)->Name("corvane/events_response");
BENCHMARK(corvaneEventsResponseTyped)->Name("corvane/events_response_typed_only");

// Defines main, which runs the benchmarks registered by all sources linked into the binary; a
// second one there would be a duplicate definition.
BENCHMARK_MAIN();
