// A real `corvane start` at log level debug, fed by the local HTTPS homeserver double, with its
// log on a file: what the debug lines cost the daemon in memory and in speed.
//
//   corvane_daemon_debug_log large [MB]        one answer holding one text message whose body is
//                                              MB megabytes (default 20); prints the daemon's peak
//                                              resident memory (VmHWM) against the answer's size
//   corvane_daemon_debug_log reply [MB]        the same with one image message of that body, which
//                                              a reply rule answers with the body in both the plain
//                                              and the HTML reply
//
//   corvane_daemon_debug_log full [KB] [LEVEL] [EVENTS]
//                                              one answer as large as the daemon asks for: 100
//                                              text messages (the events request's limit; EVENTS
//                                              to see what another limit would cost), each body
//                                              KB kilobytes of text (default 63, which makes an
//                                              event near the 64 KiB that a homeserver allows),
//                                              each answered with a reaction; prints the peak
//                                              resident memory (VmHWM) at LEVEL (default debug)
//
//   corvane_daemon_debug_log stream [EVENTS] [PER_MINUTE] [LEVEL]
//                                              EVENTS room messages (default 100000) in answers of
//                                              100, served no faster than PER_MINUTE events a minute
//                                              (default 100000; 0: as fast as the daemon asks), each
//                                              answered with one reaction; prints how long the
//                                              listener took to read them and the daemon to send
//                                              every reaction, and their rates (at
//                                              LEVEL, default debug, for a comparison)
//
// Needs root, as the end-to-end tests (a private mount namespace trusts the test CA). The
// daemon's standard error goes to a file in a temporary directory, whose size is printed;
// KEEP_LOG=PATH keeps a copy of it. The double keeps a connection for 1,000 requests;
// REQUESTS_PER_CONNECTION=N makes it end each one after N, so that the daemon opens new TLS
// connections all along.

#include "Corvane/Bot/EventsListener.h"
#include "Corvane/Json/Value.h"
#include "support/HomeserverDouble.h"
#include "support/RunCorvane.h"
#include "support/TempDir.h"
#include "DaemonBench.h"
#include "../Fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using bench::chunkText;
using bench::statusKb;

namespace {

using Clock = std::chrono::steady_clock;

// The room messages of the 100-event fixture, repeated to 100 events.
std::vector<std::string> messageChunk() {
    const json::Value answer = json::parse(bench::eventsFixture());
    std::vector<std::string> messages;
    for (const json::Value& event : *answer.asObject()->find("chunk")->asArray()) {
        if (*event.asObject()->find("type")->asString() == "m.room.message") messages.push_back(json::encode(event));
    }
    std::vector<std::string> chunk;
    for (std::size_t i = 0; chunk.size() < 100; ++i) chunk.push_back(messages[i % messages.size()]);
    return chunk;
}

// One message of the msgtype ("m.text", or "m.image" with a media URL) whose body is `bytes` long
// in JSON: mostly ASCII words, with a line feed, a quote and a non-ASCII letter in every 64 bytes,
// so that every rendering has something to escape.
std::string largeMessage(std::size_t bytes, const std::string& msgtype = "m.text",
                         const std::string& eventId = "$large") {
    const std::string piece = "Lorem ipsum dolor sit amet, consectetur adipiscing elit \\\"été\\\"\\n";
    std::string body;
    body.reserve(bytes + piece.size());
    while (body.size() < bytes) body += piece;
    const std::string url = msgtype == "m.text" ? "" : R"(,"url":"mxc://example.org/LargeMediaId")";
    return R"({"content":{"body":")" + body + R"(","msgtype":")" + msgtype + "\"" + url +
           R"(},"event_id":")" + eventId + R"(","origin_server_ts":1700000000000,)"
           R"("room_id":"!lobby:example.org","sender":"@alice:example.org","type":"m.room.message",)"
           R"("unsigned":{"age":1}})";
}

// A reaction to every room message.
const char* const kReactConfig = R"({"react_to_users":[{"leave_reactions":["👍"]}]})";

struct Daemon {
    e2e::HomeserverDouble server;
    e2e::TempDir dir{"corvane-daemon-debug-log"};
    // To compare the lines of two builds.
    ~Daemon() {
        if (const char* keep = std::getenv("KEEP_LOG"))
            std::filesystem::copy_file(logPath(), keep, std::filesystem::copy_options::overwrite_existing);
    }
    std::atomic<std::size_t> reactions{0};
    std::atomic<pid_t> child{0};

    explicit Daemon(const std::string& config = kReactConfig) {
        const char* perConnection = std::getenv("REQUESTS_PER_CONNECTION");
        server.keepConnectionsFor(perConnection ? std::strtoul(perConnection, nullptr, 10) : 1000);
        dir.write("credentials.json",
                  R"({"access_token":"t","home_server":")" + server.homeServer() + R"(","username":"bot"})");
        dir.write("bot.json", config);
        server.otherwise([this](const e2e::RecordedRequest& request) {
            if (request.method == "PUT") ++reactions;
            return e2e::ScriptedResponse::json(200, R"({"event_id":"$r"})");
        });
    }

    std::string logPath() const { return (dir.path() / "stderr.log").string(); }

    // Runs the daemon (at debug level unless told otherwise) with its standard error on the log file.
    e2e::RunResult run(const std::string& level = "debug") {
        e2e::RunRequest request;
        request.args = {"-c", R"(exec "$0" start -a credentials.json -c bot.json --log-level "$1" 2>stderr.log)",
                        CORVANE_BINARY, level};
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.timeout = std::chrono::minutes(30);
        request.whileRunning = [this](pid_t pid) { child = pid; };
        return e2e::runWithTestTrust("/bin/sh", request);
    }

    void waitForReactions(std::size_t count) const {
        while (reactions < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

const char* const kSmokeAnswer = R"({"chunk":[],"end":"t0","start":"t0"})";

// The first reply rule of docs/bot-config.example.json without its filters: the body goes into
// both replies, HTML-escaped in the second.
const char* const kReplyConfig = R"json({"reply_to_media":[{
    "message_template":["Got your ",{"field":"msgtype"}," “",{"field":"body"},"” at ",{"field":"url"},
                        " (media ID ",{"extracted_value":"media_id"},")"],
    "html_message_template":["Got <b>",{"field":"body"},"</b>, media ID <code>",{"extracted_value":"media_id"},"</code>"]}]})json";

// One answer of the messages, at the log level; the next request is answered once each message
// has had its one reaction or reply sent, with the daemon's peak resident memory read then.
int runOneAnswer(const std::vector<std::string>& messages, const std::string& config, const std::string& level) {
    Daemon daemon(config);
    const std::string answer = chunkText(messages, 0);
    long peakKb = -1;
    std::atomic<int> served{0};
    daemon.server.onCall("GET", "/_matrix/client/v3/events", [&](const e2e::RecordedRequest& request) {
        if (request.query == bench::kSmokeTestQuery) return e2e::ScriptedResponse::json(200, kSmokeAnswer);
        if (served++ == 0) return e2e::ScriptedResponse::json(200, answer);
        daemon.waitForReactions(messages.size());
        peakKb = statusKb(daemon.child, "VmHWM");
        return e2e::ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "done");
    });
    const e2e::RunResult result = daemon.run(level);
    const double answerKb = static_cast<double>(answer.size()) / 1024;
    std::printf("answer %zu bytes (%.0f kB)  VmHWM %ld kB  ratio %.2f  log %ju bytes  daemon status %d\n",
                answer.size(), answerKb, peakKb, static_cast<double>(peakKb) / answerKb,
                static_cast<std::uintmax_t>(std::filesystem::file_size(daemon.logPath())), result.exitCode);
    return peakKb > 0 ? 0 : 1;
}

// One large message, answered with a reaction or a reply rule's reply.
int runLarge(std::size_t megabytes, bool reply) {
    return runOneAnswer({largeMessage(megabytes << 20, reply ? "m.image" : "m.text")},
                        reply ? kReplyConfig : kReactConfig, "debug");
}

// That many messages in one answer, each of a body of that size.
int runFull(std::size_t bodyKilobytes, const std::string& level, std::size_t events) {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < events; ++i)
        messages.push_back(largeMessage(bodyKilobytes << 10, "m.text", "$full" + std::to_string(i)));
    std::printf("%zu events of %zu to %zu bytes\n", messages.size(), messages.front().size(), messages.back().size());
    return runOneAnswer(messages, kReactConfig, level);
}

int runStream(std::size_t events, std::size_t perMinute, const std::string& level) {
    Daemon daemon;
    const std::vector<std::string> chunk = messageChunk();
    const std::size_t chunks = (events + chunk.size() - 1) / chunk.size();
    const std::size_t total = chunks * chunk.size();
    std::atomic<std::size_t> served{0};
    Clock::time_point started;
    double handledSeconds = 0;
    double listenedSeconds = 0;
    long peakKb = -1;
    daemon.server.onCall("GET", "/_matrix/client/v3/events", [&](const e2e::RecordedRequest& request) {
        if (request.query == bench::kSmokeTestQuery) {
            started = Clock::now();
            return e2e::ScriptedResponse::json(200, kSmokeAnswer);
        }
        const std::size_t number = served++;
        if (number >= chunks) {
            // Also the answer to a repeated request, should the daemon's wait here time out.
            if (number == chunks) listenedSeconds = std::chrono::duration<double>(Clock::now() - started).count();
            daemon.waitForReactions(total);
            if (number == chunks) {
                handledSeconds = std::chrono::duration<double>(Clock::now() - started).count();
                peakKb = statusKb(daemon.child, "VmHWM");
            }
            return e2e::ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "done");
        }
        if (perMinute != 0) {
            std::this_thread::sleep_until(started + std::chrono::microseconds(number * chunk.size() * 60'000'000 / perMinute));
        }
        return e2e::ScriptedResponse::json(200, chunkText(chunk, number));
    });
    const e2e::RunResult result = daemon.run(level);
    std::printf("%zu events (served at most %zu a minute) read by the listener after %.1f s (%.0f events/s); "
                "%zu reactions sent after %.1f s (%.0f/s)  VmHWM %ld kB  log %ju bytes at level %s  daemon status %d\n",
                total, perMinute, listenedSeconds, static_cast<double>(total) / listenedSeconds,
                daemon.reactions.load(), handledSeconds, static_cast<double>(total) / handledSeconds,
                peakKb, static_cast<std::uintmax_t>(std::filesystem::file_size(daemon.logPath())), level.c_str(), result.exitCode);
    return daemon.reactions == total ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (auto why = e2e::trustNamespaceUnavailable()) {
        std::fprintf(stderr, "cannot run the daemon against the double: %s\n", why->c_str());
        return 2;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    auto number = [&](int index, std::size_t fallback) {
        return argc > index ? std::strtoul(argv[index], nullptr, 10) : fallback;
    };
    if (mode == "large" || mode == "reply") return runLarge(number(2, 20), mode == "reply");
    if (mode == "full")
        return runFull(number(2, 63), argc > 3 ? argv[3] : "debug", number(4, static_cast<std::size_t>(bot::eventsRequestLimit)));
    if (mode == "stream") return runStream(number(2, 100000), number(3, 100000), argc > 4 ? argv[4] : "debug");
    std::fprintf(stderr, "usage: %s large [MB] | reply [MB] | full [KB] [LEVEL] [EVENTS] | stream [EVENTS] [PER_MINUTE] [LEVEL]\n",
                 argv[0]);
    return 2;
}
