// The resident memory of a real `corvane start` process while it handles a long stream of
// events from the local HTTPS homeserver double: the 100-event fixture served again and again
// (each time with a new end token), with a configuration that reacts to one user's messages.
// Each chunk is answered only once the reactions of the chunks before it have been sent, as a
// homeserver whose events come slower than the bot sends would; so the jobs queue stays short
// and what is measured is the daemon itself. Prints the process's resident memory (VmRSS, split
// into anonymous memory and pages of mapped files, the shared libraries' code mostly) and its
// peak (VmHWM) at checkpoints, then ends the daemon with a rejected token.
//
//   corvane_daemon_memory [EVENTS]     (default 100000; needs root, as the end-to-end tests)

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
#include <mutex>
#include <string>
#include <vector>

using namespace corvane;
using bench::chunkText;
using bench::statusKb;

namespace {

const std::string kUser = "@alice:example.org";

// The chunk's events as JSON texts, and how many of them are the user's room messages.
struct Fixture {
    std::vector<std::string> events;
    std::size_t reactions = 0;
};

Fixture loadFixture() {
    const json::Value answer = json::parse(bench::eventsFixture());
    Fixture fixture;
    for (const json::Value& event : *answer.asObject()->find("chunk")->asArray()) {
        fixture.events.push_back(json::encode(event));
        const json::Object& object = *event.asObject();
        const json::Value* sender = object.find("sender");
        const json::Value* type = object.find("type");
        if (sender && type && *sender->asString() == kUser && *type->asString() == "m.room.message") {
            ++fixture.reactions;
        }
    }
    return fixture;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    if (auto why = e2e::trustNamespaceUnavailable()) {
        std::fprintf(stderr, "cannot run the daemon against the double: %s\n", why->c_str());
        return 2;
    }
    const Fixture fixture = loadFixture();
    const std::size_t chunks = (wanted + fixture.events.size() - 1) / fixture.events.size();

    e2e::HomeserverDouble server;
    e2e::TempDir dir("corvane-daemon-memory");
    dir.write("credentials.json",
              R"({"access_token":"t","home_server":")" + server.homeServer() + R"(","username":"bot"})");
    dir.write("bot.json", R"({"react_to_users":[{"users_filter":[")" + kUser + R"("],"leave_reactions":["👍"]}]})");

    std::atomic<pid_t> child{0};
    std::atomic<std::size_t> served{0};
    std::mutex printing;
    const auto started = std::chrono::steady_clock::now();
    auto sends = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.method == "PUT";
        return n;
    };
    auto report = [&](std::size_t events) {
        std::lock_guard lock(printing);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%8zu events  %6zu reactions sent  VmRSS %6ld kB (RssAnon %6ld kB, RssFile %6ld kB)  VmHWM %6ld kB  "
                    "%.1f s\n",
                    events, sends(), statusKb(child, "VmRSS"), statusKb(child, "RssAnon"), statusKb(child, "RssFile"),
                    statusKb(child, "VmHWM"), seconds);
        std::fflush(stdout);
    };
    server.otherwise([](const e2e::RecordedRequest&) { return e2e::ScriptedResponse::json(200, R"({"event_id":"$r"})"); });
    server.onCall("GET", "/_matrix/client/v3/events", [&](const e2e::RecordedRequest& request) {
        if (request.query == bench::kSmokeTestQuery) return e2e::ScriptedResponse::json(200, R"({"chunk":[],"end":"t0","start":"t0"})");
        const std::size_t number = served++;
        // The reactions of every chunk served so far have been sent.
        while (sends() < number * fixture.reactions) server.waitForRequests(server.requests().size() + 1, std::chrono::milliseconds(50));
        const std::size_t events = number * fixture.events.size();
        if (number == 1 || number == chunks / 100 || number == chunks / 10 || number == chunks / 2 || number == chunks) {
            report(events);
        }
        if (number == chunks) return e2e::ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "done");
        return e2e::ScriptedResponse::json(200, chunkText(fixture.events, number));
    });

    e2e::RunRequest request;
    request.args = {"start", "-a", "credentials.json", "-c", "bot.json", "-e", "token.json", "--log-level", "info"};
    request.trustedCaPems = {server.caCertificatePem()};
    request.workingDirectory = dir.path();
    request.timeout = std::chrono::minutes(30);
    request.whileRunning = [&](pid_t pid) { child = pid; };
    const e2e::RunResult result = e2e::runCorvane(request);
    std::printf("daemon ended with status %d (1 expected: the final rejected token)\n", result.exitCode);
    return served > chunks ? 0 : 1;
}
