// Every command run as a process against the local HTTPS homeserver double, each to its usual end,
// in what the process is given around it: its environment and its stack and core-file limits.

#include "support/HomeserverDouble.h"
#include "support/RunCorvane.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane::e2e {
namespace {

const std::string kToken = "syt_ZXZlcnk_EveryCommandToken_7";
const std::string kEventsPath = "/_matrix/client/v3/events";
const std::string kRoom = "!room:example.org";
const std::string kReactionPrefix = "/_matrix/client/v3/rooms/%21room:example.org/send/m.reaction/";

struct Command {
    std::string name;
    std::vector<std::string> args;
};

class EveryCommandE2ETest : public ::testing::Test {
protected:
    HomeserverDouble server;
    TempDir dir{"corvane-every-e2e"};

    void SetUp() override {
        CORVANE_REQUIRE_TRUST_NAMESPACE();
        dir.write("credentials.json", R"({"access_token":")" + kToken + R"(","home_server":")" + server.homeServer() +
                                          R"(","username":"bot"})");
        dir.write("bot.json", R"({"react_to_users":[{"users_filter":["@alice:example.org"],"leave_reactions":["👍"]}]})");
        server.on("POST", "/_matrix/client/v3/login",
                  ScriptedResponse::json(200, R"({"access_token":")" + kToken +
                                                  R"(","device_id":"D","home_server":"example.org","user_id":"@bot:example.org"})"));
        // The bot's events: one message of alice's, to react to; once the reaction has come, a refused
        // token ends the bot.
        server.onCall("GET", kEventsPath, [this](const RecordedRequest& request) {
            if (request.query == "limit=100&timeout=1") return ScriptedResponse::json(200, chunk("", "s0"));
            if (request.query.find("from=t1") == std::string::npos) {
                reactionsBefore_ = reactions();
                return ScriptedResponse::json(
                    200, chunk(R"({"content":{"body":"hello","msgtype":"m.text"},"event_id":"$e1","origin_server_ts":1,)"
                               R"("room_id":")" + kRoom + R"(","sender":"@alice:example.org","type":"m.room.message"})",
                               "t1"));
            }
            for (int i = 0; i < 1000 && reactions() == reactionsBefore_; ++i)
                server.waitForRequests(server.requests().size() + 1, std::chrono::milliseconds(20));
            return ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "Token expired");
        });
        // An edit's target is a plain message; every send gets an event ID.
        server.otherwise([](const RecordedRequest& request) {
            if (std::optional<ScriptedResponse> original = originalMessageAnswer(request)) return *original;
            return ScriptedResponse::json(200, R"({"event_id":"$sent"})");
        });
    }

    static std::string chunk(const std::string& events, const std::string& end) {
        return R"({"chunk":[)" + events + R"(],"end":")" + end + R"(","start":"s0"})";
    }

    std::size_t reactions() const {
        std::size_t count = 0;
        for (const RecordedRequest& r : server.requests()) count += r.path.starts_with(kReactionPrefix);
        return count;
    }

    std::vector<Command> commands() const {
        return {
            {"auth", {"auth", "--mxid", "@bot:" + server.homeServer(), "-p", "secret", "-o", "out.json"}},
            {"send-message", {"send-message", "-a", "credentials.json", "-r", kRoom, "-m", "hi"}},
            {"edit-message", {"edit-message", "-a", "credentials.json", "-r", kRoom, "--id", "$orig", "-m", "new"}},
            {"start", {"start", "-a", "credentials.json", "-c", "bot.json", "-e", "token.json", "--retry-delay", "0"}},
        };
    }

    // A run of command in the test's directory that trusts the double, each from a fresh start.
    RunRequest requestFor(const Command& command) const {
        std::filesystem::remove(dir / "out.json");
        std::filesystem::remove(dir / "token.json");
        RunRequest request;
        request.args = command.args;
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.timeout = std::chrono::seconds(30);
        return request;
    }

    // Each command ends as it does when all goes well: start by the refused token, once it has
    // reacted.
    void expectUsualEnd(const Command& command, const RunResult& result, std::size_t reactionsBefore) const {
        if (command.name != "start") {
            EXPECT_EQ(result.exitCode, 0) << result.termSignal << "\n" << result.standardError;
            if (command.name == "auth") EXPECT_NE(result.standardError.find("Success!"), std::string::npos);
            else EXPECT_NE(result.standardOutput.find(R"("event_id":"$sent")"), std::string::npos);
            return;
        }
        EXPECT_EQ(result.exitCode, 1) << result.termSignal << "\n" << result.standardError;
        EXPECT_NE(result.standardError.find("M_UNKNOWN_TOKEN"), std::string::npos) << result.standardError;
        EXPECT_EQ(reactions(), reactionsBefore + 1);
    }

    std::atomic<std::size_t> reactionsBefore_{0};
};

// libcurl would open the file that SSLKEYLOGFILE names, at its start, and append every TLS
// connection's secrets to it: the log-in's, which carries the password and brings back the token.
TEST_F(EveryCommandE2ETest, NoCommandWritesTlsSecretsWhereSslKeyLogFileNames) {
    std::filesystem::create_directory(dir / "keys");
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        const std::filesystem::path keys = dir / "keys" / (command.name + ".log");
        RunRequest request = requestFor(command);
        request.environment = {"SSLKEYLOGFILE=" + keys.string()};
        const std::size_t reactionsBefore = reactions();
        const RunResult result = runCorvane(request);
        expectUsualEnd(command, result, reactionsBefore);
        EXPECT_FALSE(std::filesystem::exists(keys));
    }
}

// A stack limit of 64 KiB (`ulimit -s 64`, systemd's LimitSTACK=64K), which the daemon's threads
// take for their own stacks too.
TEST_F(EveryCommandE2ETest, EveryCommandWorksUnderA64KiBStackLimit) {
    if (!smallStackRuns) GTEST_SKIP() << "a sanitized build needs far more stack";
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        RunRequest request = requestFor(command);
        request.stackLimit = 64 * 1024;
        const std::size_t reactionsBefore = reactions();
        const RunResult result = runCorvane(request);
        expectUsualEnd(command, result, reactionsBefore);
    }
}

// Where core dumps are allowed (ulimit -c unlimited, systemd's LimitCORE=infinity), a quit (Ctrl-\)
// and an abort that another process sent (systemd's watchdog) still end each command by that
// signal, held where its request has gone out (auth's log-in with the password, the others' with
// the token), but no core is made: the wait status has no core-dump flag, as the process cannot
// be dumped, and its working directory, its own, holds no core file. A program that allows dumps,
// killed the same way, shows that this machine would make one.
TEST_F(EveryCommandE2ETest, NoCommandDumpsCoreWhenAQuitOrAnAbortEndsIt) {
    ScriptedResponse held = ScriptedResponse::json(200, "{}");
    held.delay = std::chrono::seconds(60);  // cut short when the double stops
    const auto holds = [held](const RecordedRequest&) { return held; };
    server.onCall("POST", "/_matrix/client/v3/login", holds);
    server.onCall("GET", kEventsPath, holds);
    server.otherwise(holds);
    const auto coreFilesIn = [](const std::filesystem::path& directory) {
        std::vector<std::string> cores;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            if (entry.path().filename().string().starts_with("core")) cores.push_back(entry.path().filename());
        return cores;
    };

    const TempDir control{"corvane-every-e2e-control"};
    RunRequest dumping;
    dumping.args = {"60"};
    dumping.workingDirectory = control.path();
    dumping.coreDumpsAllowed = true;
    dumping.whileRunning = [](pid_t child) { ::kill(child, SIGQUIT); };
    const RunResult dumped = runWithTestTrust("/bin/sleep", dumping);
    ASSERT_EQ(dumped.termSignal, SIGQUIT);
    if (!dumped.coreDumped) GTEST_SKIP() << "this machine makes no core dump (core_pattern, fs.suid_dumpable)";

    for (const Command& command : commands()) {
        for (const int signalNumber : {SIGQUIT, SIGABRT}) {
            SCOPED_TRACE(command.name + ", SIG" + sigabbrev_np(signalNumber));
            const std::filesystem::path own = dir / (command.name + "-" + sigabbrev_np(signalNumber));
            std::filesystem::create_directory(own);
            for (const char* file : {"credentials.json", "bot.json"})
                std::filesystem::copy_file(dir / file, own / file);
            RunRequest request = requestFor(command);
            request.workingDirectory = own;
            request.coreDumpsAllowed = true;
            const std::size_t before = server.requests().size();
            request.whileRunning = [&](pid_t child) {
                if (server.waitForRequests(before + 1, std::chrono::seconds(10))) ::kill(child, signalNumber);
            };
            const RunResult result = runCorvane(request);
            EXPECT_EQ(result.termSignal, signalNumber) << result.standardError;
            EXPECT_FALSE(result.coreDumped);
            EXPECT_EQ(coreFilesIn(own), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace corvane::e2e
