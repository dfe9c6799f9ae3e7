// `corvane start` run as a process against the local HTTPS homeserver double: the daemon's
// road from scripted event chunks to reaction and reply requests, its start-up failures, and
// the interrupt.

#include "support/EventStreamDouble.h"
#include "support/HomeserverDouble.h"
#include "support/LockedDirectory.h"
#include "support/LogLines.h"
#include "support/RunCorvane.h"
#include "support/StandardInputPaths.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace corvane::e2e {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kToken = "syt_Ym90_DaemonSecretToken_0042";
const std::string kEventsPath = "/_matrix/client/v3/events";
const std::string kRoomsPrefix = "/_matrix/client/v3/rooms/";
const std::string kRoom = "!room:example.org";
const std::string kRoomInPath = "%21room:example.org";
// The smoke test's events request: the listener's without a token, asking for a 1 ms wait.
const std::string kSmokeTestQuery = "limit=100&timeout=1";

// Reacts to alice's messages, replies to every image.
const std::string kConfig = R"json({
  "react_to_users": [{"users_filter": ["@alice:example.org"], "leave_reactions": ["👍", "👀"]}],
  "reply_to_media": [{"msgtype_filter": ["m.image"],
                      "message_template": ["Got ", {"field": "body"}, " (", {"extracted_value": "media_id"}, ")"],
                      "html_message_template": ["<b>", {"field": "body"}, "</b>"]}]
})json";

std::string textEvent(const std::string& id, const std::string& sender, const std::string& body,
                      const std::string& room = kRoom) {
    return R"({"content":{"body":")" + body + R"(","msgtype":"m.text"},"event_id":")" + id +
           R"(","origin_server_ts":1718090135892,"room_id":")" + room + R"(","sender":")" + sender +
           R"(","type":"m.room.message"})";
}

std::string imageEvent(const std::string& id, const std::string& sender, const std::string& body,
                       const std::string& mediaId) {
    return R"({"content":{"body":")" + body + R"(","info":{"mimetype":"image/png"},"msgtype":"m.image","url":"mxc://example.org/)" +
           mediaId + R"("},"event_id":")" + id + R"(","origin_server_ts":1718090135892,"room_id":")" + kRoom +
           R"(","sender":")" + sender + R"(","type":"m.room.message"})";
}

std::string chunk(const std::vector<std::string>& events, const std::string& start, const std::string& end) {
    std::string joined;
    for (const std::string& event : events) joined += (joined.empty() ? "" : ",") + event;
    return R"({"chunk":[)" + joined + R"(],"end":")" + end + R"(","start":")" + start + R"("})";
}

std::string reactionBody(const std::string& eventId, const std::string& key) {
    return R"({"m.relates_to":{"event_id":")" + eventId + R"(","key":")" + key + R"(","rel_type":"m.annotation"}})";
}

std::string replyBody(const std::string& eventId, const std::string& body, const std::string& html) {
    return R"({"body":")" + body + R"(","format":"org.matrix.custom.html","formatted_body":")" + html +
           R"(","m.relates_to":{"m.in_reply_to":{"event_id":")" + eventId + R"("}},"msgtype":"m.text"})";
}

bool hasMessageStarting(const std::vector<LogEntry>& entries, const std::string& level, const std::string& start) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const LogEntry& e) { return e.level == level && e.message.rfind(start, 0) == 0; });
}

class StartE2ETest : public ::testing::Test {
protected:
    HomeserverDouble server;
    TempDir dir{"corvane-start-e2e"};

    void SetUp() override { CORVANE_REQUIRE_TRUST_NAMESPACE(); }

    std::string credentials() const {
        return R"({"access_token":")" + kToken + R"(","home_server":")" + server.homeServer() + R"(","username":"bot"})";
    }

    RunResult runStart(const std::vector<std::string>& options, std::function<void(pid_t)> whileRunning = {}) {
        RunRequest request;
        request.args = {"start"};
        request.args.insert(request.args.end(), options.begin(), options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.timeout = std::chrono::seconds(30);
        request.whileRunning = std::move(whileRunning);
        return runCorvane(request);
    }

    std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& prefix) const {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests()) {
            if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
        }
        return out;
    }

    // Waits (in a responder, or while the program runs) until the send requests that have arrived
    // satisfy `done`; false when they still do not after about 20 seconds.
    bool waitForSends(const std::function<bool(const std::vector<RecordedRequest>&)>& done) const {
        for (int i = 0; i < 1000; ++i) {
            if (done(requestsTo("PUT", kRoomsPrefix))) return true;
            server.waitForRequests(server.requests().size() + 1, std::chrono::milliseconds(20));
        }
        return false;
    }

    // Runs start and interrupts it once a send request with `body` has arrived: when that is the
    // last job, the daemon then only waits for new events.
    RunResult runStartUntilSent(const std::vector<std::string>& options, const std::string& body) {
        return runStart(options, [&](pid_t child) {
            waitForSends([&](const std::vector<RecordedRequest>& sends) {
                return std::any_of(sends.begin(), sends.end(), [&](const RecordedRequest& r) { return r.body == body; });
            });
            ::kill(child, SIGINT);
        });
    }

    // Waits until `count` send requests have arrived.
    bool waitForSends(std::size_t count) const {
        return waitForSends([count](const std::vector<RecordedRequest>& sends) { return sends.size() >= count; });
    }

    static void expectFailedRun(const RunResult& result, const std::string& errorPart) {
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        const auto entries = parseLogEntries(result.standardError);
        EXPECT_TRUE(hasMessageStarting(entries, "ERROR", "Application failed with: ")) << result.standardError;
        EXPECT_NE(result.standardError.find(errorPart), std::string::npos) << result.standardError;
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
    }
};

TEST_F(StartE2ETest, ReactsAndRepliesToTheScriptedChunksAndSavesTheTokenAfterEach) {
    const auto sent = [](const std::string& eventType) { return kRoomsPrefix + kRoomInPath + "/send/" + eventType + "/"; };
    std::mutex mutex;
    std::vector<std::string> tokenFileAtRequest;  // the token file when each listener request came
    std::vector<std::string> tokenFileAtSend;     // and when each job was sent
    const std::filesystem::path tokenFile = dir / "token.json";
    const auto readTokenFile = [&] { return std::filesystem::exists(tokenFile) ? readFileBytes(tokenFile) : "<none>"; };
    server.otherwise([&](const RecordedRequest& request) {
        if (request.method == "PUT") {
            std::lock_guard lock(mutex);
            tokenFileAtSend.push_back(readTokenFile());
        }
        return ScriptedResponse::json(200, R"({"event_id":"$sent)" + std::to_string(request.path.size()) + R"("})");
    });
    std::atomic<int> listenerRequests{0};
    server.onCall("GET", kEventsPath, [&](const RecordedRequest& request) {
        if (request.query == kSmokeTestQuery) return ScriptedResponse::json(200, chunk({}, "s0", "s0"));
        {
            std::lock_guard lock(mutex);
            tokenFileAtRequest.push_back(readTokenFile());
        }
        switch (listenerRequests++) {
            case 0:
                return ScriptedResponse::json(
                    200, chunk({textEvent("$e1", "@alice:example.org", "hello"), textEvent("$e2", "@bob:example.org", "hi"),
                                // A room message without a body does not decode: skipped with a warning.
                                R"({"content":{"msgtype":"m.text"},"event_id":"$bad","origin_server_ts":1,"room_id":")" +
                                    kRoom + R"(","sender":"@alice:example.org","type":"m.room.message"})"},
                               "s0", "t1"));
            case 1:
                return ScriptedResponse::json(200, chunk({imageEvent("$e4", "@bob:example.org", "cat.png", "abc123"),
                                                          imageEvent("$e5", "@alice:example.org", "dog.jpg", "xyz")},
                                                         "t1", "t2"));
            default:
                // Once every job has been sent, a rejected token ends the listener at once.
                waitForSends(6);
                return ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "Token expired");
        }
    });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);

    RunResult result = runStart({"-a", "credentials.json", "-c", "bot.json", "-e", "token.json", "--retry-delay", "0"});

    expectFailedRun(result, "M_UNKNOWN_TOKEN");
    const auto events = requestsTo("GET", kEventsPath);
    ASSERT_EQ(events.size(), 4u) << result.standardError;
    EXPECT_EQ(events[0].query, kSmokeTestQuery);
    EXPECT_EQ(events[1].query, "limit=100&timeout=60000");
    EXPECT_EQ(events[2].query, "from=t1&limit=100&timeout=60000");
    EXPECT_EQ(events[3].query, "from=t2&limit=100&timeout=60000");
    for (const RecordedRequest& r : events) EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
    EXPECT_THAT(tokenFileAtRequest, ElementsAre("<none>", "\"t1\"", "\"t2\""));
    // No job is sent before its chunk's token is saved (those of the first chunk may be sent
    // after the second chunk's save).
    const auto savedFirst = AnyOf("\"t1\"", "\"t2\"");
    EXPECT_THAT(tokenFileAtSend, ElementsAre(savedFirst, savedFirst, "\"t2\"", "\"t2\"", "\"t2\"", "\"t2\""));

    const auto sends = requestsTo("PUT", kRoomsPrefix);
    ASSERT_EQ(sends.size(), 6u) << result.standardError;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {sent("m.reaction"), reactionBody("$e1", "👍")},
        {sent("m.reaction"), reactionBody("$e1", "👀")},
        {sent("m.room.message"), replyBody("$e4", "Got cat.png (abc123)", "<b>cat.png</b>")},
        {sent("m.reaction"), reactionBody("$e5", "👍")},
        {sent("m.reaction"), reactionBody("$e5", "👀")},
        {sent("m.room.message"), replyBody("$e5", "Got dog.jpg (xyz)", "<b>dog.jpg</b>")},
    };
    std::set<std::string> transactionIds;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& path = sends[i].path;
        ASSERT_EQ(path.rfind(expected[i].first, 0), 0u) << path;
        transactionIds.insert(path.substr(expected[i].first.size()));
        EXPECT_EQ(sends[i].body, expected[i].second);
        EXPECT_EQ(sends[i].header("Authorization"), "Bearer " + kToken);
    }
    EXPECT_EQ(transactionIds.size(), expected.size());  // a fresh transaction ID for every job

    const auto entries = parseLogEntries(result.standardError);
    EXPECT_TRUE(hasMessageStarting(entries, "WARNING", "Skipping an event that cannot be read: Error in $.chunk[2]"))
        << result.standardError;
    // The listener's error first, then the cancelled jobs thread, then the very same error at the top.
    std::vector<std::string> errors;
    for (const LogEntry& e : entries) {
        if (e.level == "ERROR" && (e.module == "Corvane.Bot" || e.module == "Corvane.App")) errors.push_back(e.message);
    }
    ASSERT_EQ(errors.size(), 3u) << result.standardError;
    const std::string failedThread = "The thread has failed with: ";
    ASSERT_EQ(errors[0].rfind(failedThread, 0), 0u);
    EXPECT_NE(errors[0].find("M_UNKNOWN_TOKEN"), std::string::npos);
    EXPECT_EQ(errors[1], failedThread + "AsyncCancelled");
    EXPECT_EQ(errors[2], "Application failed with: " + errors[0].substr(failedThread.size()));
}

// Events stored while the bot was stopped, more of one room than a homeserver gives of each room
// when no limit is asked for, followed by one of another room: a start from the saved token
// handles every one of them.
TEST_F(StartE2ETest, AStartFromASavedTokenHandlesEveryEventStoredWhileTheBotWasStopped) {
    const std::string otherRoom = "!other:example.org";
    EventStreamDouble stream;
    dir.write("token.json", "\"" + stream.head() + "\"");
    std::vector<std::string> stored;  // the events' IDs, in the stream's order
    for (int i = 1; i <= 25; ++i) {
        stored.push_back("$busy" + std::to_string(i));
        stream.store(kRoom, textEvent(stored.back(), "@alice:example.org", "message " + std::to_string(i)));
    }
    stored.push_back("$quiet");
    stream.store(otherRoom, textEvent(stored.back(), "@alice:example.org", "hello", otherRoom));
    server.onCall("GET", kEventsPath, stream.responder());
    server.otherwise([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"event_id":"$sent"})"); });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", R"({"react_to_users":[{"users_filter":["@alice:example.org"],"leave_reactions":["👍"]}]})");

    RunResult result =
        runStartUntilSent({"-a", "credentials.json", "-c", "bot.json", "-e", "token.json"}, reactionBody("$quiet", "👍"));

    EXPECT_EQ(result.termSignal, SIGINT) << result.standardError;
    std::vector<std::string> reactedTo;  // the event of each reaction sent, in the order sent
    for (const RecordedRequest& r : requestsTo("PUT", kRoomsPrefix)) {
        const std::string key = R"("event_id":")";
        const std::string::size_type start = r.body.find(key) + key.size();
        reactedTo.push_back(r.body.substr(start, r.body.find('"', start) - start));
        EXPECT_EQ(r.body, reactionBody(reactedTo.back(), "👍"));
    }
    EXPECT_THAT(reactedTo, ElementsAreArray(stored));
    const auto events = requestsTo("GET", kEventsPath);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].query, "from=s0&limit=100&timeout=60000");
    EXPECT_EQ(readFileBytes(dir / "token.json"), "\"" + stream.head() + "\"");
}

// A room message as Synapse gives it in the event stream, of `content`, with `more` members
// (each with its leading comma).
std::string roomMessage(const std::string& id, const std::string& sender, const std::string& content,
                        const std::string& more = "") {
    return R"({"content":)" + content + R"(,"event_id":")" + id + R"(","origin_server_ts":1718090135892,"room_id":")" +
           kRoom + R"(","sender":")" + sender + R"(","type":"m.room.message")" + more + "}";
}

// A backlog after a restart holds edits, messages deleted since they were sent and a state event
// of the message type: none of them is a new message, so the bot neither reacts nor replies to
// them, and its token still moves past them.
TEST_F(StartE2ETest, EditsDeletedMessagesAndStateInTheStreamGoToNoRuleAndTheTokenMovesPastThem) {
    const std::string alice = "@alice:example.org";
    const std::string bob = "@bob:example.org";
    // Synapse gives a message deleted before it is read with its content pruned to {}, whatever it
    // was, and the redaction in its unsigned data; the redaction itself comes later in the stream.
    const auto redaction = [&](const std::string& of) {
        return R"({"content":{},"event_id":"$redaction-of-)" + of.substr(1) +
               R"(","origin_server_ts":1718090136000,"redacts":")" + of + R"(","room_id":")" + kRoom +
               R"(","sender":")" + alice + R"(","type":"m.room.redaction","unsigned":{"age":50}})";
    };
    const auto deleted = [&](const std::string& id) {
        return roomMessage(id, alice, "{}",
                           R"(,"unsigned":{"age":90,"redacted_because":)" + redaction(id) + R"(,"redacted_by":"$redaction-of-)" +
                               id.substr(1) + R"("})");
    };
    const std::vector<std::string> events = {
        roomMessage("$edit", alice,
                    R"({"body":" * hello again","m.new_content":{"body":"hello again","msgtype":"m.text"},)"
                    R"("m.relates_to":{"event_id":"$e1","rel_type":"m.replace"},"msgtype":"m.text"})"),
        roomMessage("$caption", bob,
                    R"({"body":" * my cat","info":{"mimetype":"image/png"},)"
                    R"("m.new_content":{"body":"my cat","info":{"mimetype":"image/png"},"msgtype":"m.image","url":"mxc://example.org/cat"},)"
                    R"("m.relates_to":{"event_id":"$e2","rel_type":"m.replace"},"msgtype":"m.image","url":"mxc://example.org/cat"})"),
        deleted("$deleted-text"),
        deleted("$deleted-image"),
        redaction("$deleted-text"),
        redaction("$deleted-image"),
        roomMessage("$state", alice, R"({"body":"state","msgtype":"m.text"})", R"(,"state_key":"","unsigned":{"age":7})"),
        roomMessage("$reply", alice,
                    R"({"body":"> <@bob:example.org> my cat\n\nnice","m.relates_to":{"m.in_reply_to":{"event_id":"$e2"}},)"
                    R"("msgtype":"m.text"})"),
        roomMessage("$thread", bob,
                    R"({"body":"dog.png","msgtype":"m.image","url":"mxc://example.org/dog",)"
                    R"("m.relates_to":{"event_id":"$e2","is_falling_back":true,"m.in_reply_to":{"event_id":"$e2"},)"
                    R"("rel_type":"m.thread"}})"),
        textEvent("$last", alice, "bye"),
    };
    EventStreamDouble stream;
    dir.write("token.json", "\"" + stream.head() + "\"");
    for (const std::string& event : events) stream.store(kRoom, event);
    server.onCall("GET", kEventsPath, stream.responder());
    server.otherwise([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"event_id":"$sent"})"); });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);

    RunResult result =
        runStartUntilSent({"-a", "credentials.json", "-c", "bot.json", "-e", "token.json"}, reactionBody("$last", "👀"));

    EXPECT_EQ(result.termSignal, SIGINT) << result.standardError;
    std::vector<std::string> bodies;
    for (const RecordedRequest& r : requestsTo("PUT", kRoomsPrefix)) bodies.push_back(r.body);
    EXPECT_THAT(bodies, ElementsAre(reactionBody("$reply", "👍"), reactionBody("$reply", "👀"),
                                    replyBody("$thread", "Got dog.png (dog)", "<b>dog.png</b>"),
                                    reactionBody("$last", "👍"), reactionBody("$last", "👀")));
    EXPECT_EQ(readFileBytes(dir / "token.json"), "\"" + stream.head() + "\"");
    std::vector<std::string> skipped;
    for (const LogEntry& e : parseLogEntries(result.standardError)) {
        if (e.module == "Corvane.Bot.EventsListener" && e.message.starts_with("No need to handle "))
            skipped.push_back(e.message);
    }
    EXPECT_THAT(skipped, ElementsAre("No need to handle m.room.message edit event (skipped)",
                                     "No need to handle m.room.message edit event (skipped)",
                                     "No need to handle redacted m.room.message event (skipped)",
                                     "No need to handle redacted m.room.message event (skipped)",
                                     "No need to handle m.room.redaction event type (skipped)",
                                     "No need to handle m.room.redaction event type (skipped)",
                                     "No need to handle m.room.message state event (skipped)"))
        << result.standardError;
}

TEST_F(StartE2ETest, AReplyTheHomeserverRefusesAsTooLargeIsDroppedAndTheNextJobsAreSent) {
    const std::string sendPrefix = kRoomsPrefix + kRoomInPath + "/send/";
    server.otherwise([&](const RecordedRequest& request) {
        if (request.path.rfind(sendPrefix + "m.room.message/", 0) == 0)
            return ScriptedResponse::matrixError(413, "M_TOO_LARGE", "event too large");
        return ScriptedResponse::json(200, R"({"event_id":"$sent"})");
    });
    std::atomic<int> listenerRequests{0};
    server.onCall("GET", kEventsPath, [&](const RecordedRequest& request) {
        if (request.query == kSmokeTestQuery) return ScriptedResponse::json(200, chunk({}, "s0", "s0"));
        if (listenerRequests++ == 0) {
            return ScriptedResponse::json(200, chunk({imageEvent("$big", "@bob:example.org", "huge.png", "m1"),
                                                      textEvent("$e2", "@alice:example.org", "after")},
                                                     "s0", "t1"));
        }
        // Once the reply and both reactions have been sent, a rejected token ends the run.
        waitForSends(3);
        return ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "Token expired");
    });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);

    RunResult result = runStart({"-a", "credentials.json", "-c", "bot.json", "--retry-delay", "0"});

    expectFailedRun(result, "M_UNKNOWN_TOKEN");
    std::vector<std::string> sentTypes;  // the event type of each send, in order
    for (const RecordedRequest& r : requestsTo("PUT", sendPrefix)) {
        const std::string rest = r.path.substr(sendPrefix.size());
        sentTypes.push_back(rest.substr(0, rest.find('/')));
    }
    // The refused reply is sent once, and the reactions queued after it still go out.
    EXPECT_THAT(sentTypes, ElementsAre("m.room.message", "m.reaction", "m.reaction")) << result.standardError;
    std::vector<std::string> dropped;
    for (const LogEntry& e : parseLogEntries(result.standardError)) {
        if (e.level == "ERROR" && e.module == "Corvane.Bot.Jobs.Handlers.MainHandler") dropped.push_back(e.message);
    }
    ASSERT_EQ(dropped.size(), 1u) << result.standardError;
    EXPECT_EQ(dropped[0].rfind("The homeserver refused the job, dropping it: FailureResponse ", 0), 0u) << dropped[0];
    EXPECT_NE(dropped[0].find("M_TOO_LARGE"), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[0].find(R"(("Authorization","<REDACTED>"))"), std::string::npos) << dropped[0];
}

TEST_F(StartE2ETest, AStandardErrorThatTakesNoLineNeverStopsTheDaemon) {
    server.otherwise([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"event_id":"$sent"})"); });
    ScriptedResponse longPoll = ScriptedResponse::json(200, chunk({}, "t1", "t2"));
    longPoll.delay = std::chrono::minutes(1);
    std::atomic<int> listenerRequests{0};
    server.onCall("GET", kEventsPath, [&](const RecordedRequest& request) {
        if (request.query == kSmokeTestQuery) return ScriptedResponse::json(200, chunk({}, "s0", "s0"));
        if (listenerRequests++ == 0)
            return ScriptedResponse::json(200, chunk({textEvent("$e1", "@alice:example.org", "hello")}, "s0", "t1"));
        return longPoll;
    });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);
    struct Case {
        std::string name;
        std::string redirection;  // for standard error, through the shell
        bool closedPipe;
    };
    for (const Case& c : std::vector<Case>{{"full disk", "2>/dev/full", false}, {"pipe without reader", "", true}}) {
        SCOPED_TRACE(c.name);
        listenerRequests = 0;
        const std::size_t sendsBefore = requestsTo("PUT", kRoomsPrefix).size();
        RunRequest request;
        request.args = {"-c", "exec \"$0\" \"$@\" " + c.redirection, CORVANE_BINARY, "start", "-a", "credentials.json",
                        "-c", "bot.json", "-l", "debug"};
        request.standardErrorClosed = c.closedPipe;
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.timeout = std::chrono::seconds(30);
        request.whileRunning = [&](pid_t child) {
            // Both reactions to alice's message sent: the daemon lives on in its long poll.
            if (waitForSends(sendsBefore + 2)) ::kill(child, SIGINT);
        };
        RunResult result = runWithTestTrust("/bin/sh", request);

        EXPECT_EQ(result.termSignal, SIGINT) << "exit status " << result.exitCode;
        EXPECT_FALSE(result.timedOut);
        const auto sends = requestsTo("PUT", kRoomsPrefix);
        ASSERT_EQ(sends.size(), sendsBefore + 2);
        EXPECT_EQ(sends[sendsBefore].body, reactionBody("$e1", "👍"));
        EXPECT_EQ(sends[sendsBefore + 1].body, reactionBody("$e1", "👀"));
    }
}

TEST_F(StartE2ETest, StartUpFailuresEndTheRunBeforeAnyThread) {
    struct Case {
        std::string name;
        std::optional<std::string> credentials;  // absent: no file
        std::string config;
        std::size_t requests;
        std::string errorPart;
        std::string lastFlowMessage;  // the last line of the flow before the failure
        std::optional<std::string> eventToken = std::nullopt;  // the --event-token argument
    };
    server.on("GET", kEventsPath, ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "Invalid access token"));
    const std::string readingConfig = "Reading and parsing bot configuration from \"bot.json\" file…";
    const std::vector<Case> cases = {
        {"credentials missing: the configuration is not read", std::nullopt, "{}", 0, "credentials.json: open: ",
         "Reading and parsing credentials \"credentials.json\" file…"},
        {"configuration invalid", credentials(), R"({"react_to_users": 1})", 0, "user error (Error in $",
         readingConfig},
        {"smoke test refused", credentials(), "{}", 1, "M_UNKNOWN_TOKEN",
         "Running a some test to make sure the bot is authenticated and can make Matrix API calls…"},
        // An event token file that a save could not replace is refused before the smoke test, with
        // no line of its own after the configuration's.
        {"token file a directory", credentials(), "{}", 0, "corvane: token-dir: open: Is a directory",
         readingConfig, "token-dir"},
        {"token file a FIFO", credentials(), "{}", 0, "corvane: token-fifo: open: not a regular file",
         readingConfig, "token-fifo"},
        {"token file in a missing directory", credentials(), "{}", 0,
         "corvane: missing/token.json: open: No such file or directory",
         readingConfig, "missing/token.json"},
        {"token file a loop of symbolic links", credentials(), "{}", 0,
         "corvane: token-loop: open: Too many levels of symbolic links",
         readingConfig, "token-loop"},
    };
    std::filesystem::create_directory(dir / "token-dir");
    ASSERT_EQ(::mkfifo((dir / "token-fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("token-loop", dir / "token-loop");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "credentials.json");
        if (c.credentials) dir.write("credentials.json", *c.credentials);
        dir.write("bot.json", c.config);
        const std::size_t before = server.requests().size();

        std::vector<std::string> options = {"-a", "credentials.json", "-c", "bot.json", "--retry-limit", "5"};
        if (c.eventToken) options.insert(options.end(), {"-e", *c.eventToken});
        RunResult result = runStart(options);

        expectFailedRun(result, c.errorPart);
        EXPECT_EQ(server.requests().size() - before, c.requests);
        const auto entries = parseLogEntries(result.standardError);
        EXPECT_FALSE(hasMessageStarting(entries, "DEBUG", "Running bot threads")) << result.standardError;
        EXPECT_FALSE(hasMessageStarting(entries, "ERROR", "The thread has failed with: ")) << result.standardError;
        auto failed = std::find_if(entries.begin(), entries.end(), [](const LogEntry& e) {
            return e.message.rfind("Application failed with: ", 0) == 0;
        });
        ASSERT_NE(failed, entries.begin());
        // The last line before the failure, the handler's own log lines and the request line aside.
        auto lastFlow = std::prev(failed);
        while (lastFlow != entries.begin() && (lastFlow->module == "Corvane.Log" ||
                                               lastFlow->message.rfind("Making a client request: ", 0) == 0)) {
            --lastFlow;
        }
        EXPECT_EQ(lastFlow->message, c.lastFlowMessage) << result.standardError;
    }
}

// Standard input serves one of the daemon's files, whichever path leads to it: the configuration
// would read what the credentials left, or the credentials again where its path opens the file
// anew. It is refused before any request, naming both.
TEST_F(StartE2ETest, StandardInputByAnyPathIsOneFileOnlyAndASecondIsRefusedBeforeAnyRequest) {
    const std::string file = dir.write("credentials.json", credentials()).string();
    for (const std::string& spelling : kStandardInputPaths) {
        for (const std::string& config : {std::string("/dev/stdin"), spelling}) {
            SCOPED_TRACE(spelling + " " + config);
            RunRequest request;
            request.args = {"start", "-a", spelling, "-c", config};
            request.trustedCaPems = {server.caCertificatePem()};
            request.workingDirectory = dir.path();
            RunResult result = runCorvaneRedirected("< '" + file + "'" + kStandardInputCopy, request);

            expectFailedRun(result, "\ncorvane: " + config +
                                        ": open: standard input is already the credentials file; it cannot also be "
                                        "the bot configuration\n");
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// An interrupt from the terminal and a termination request from a service manager alike: both
// threads are stopped, and the process then ends by that very signal.
TEST_F(StartE2ETest, AnInterruptOrTerminationDuringTheLongPollCancelsBothThreadsAndEndsByTheSignal) {
    ScriptedResponse longPoll = ScriptedResponse::json(200, chunk({}, "s0", "s1"));
    longPoll.delay = std::chrono::minutes(1);
    server.onCall("GET", kEventsPath, [&](const RecordedRequest& request) {
        return request.query == kSmokeTestQuery ? ScriptedResponse::json(200, chunk({}, "s0", "s0")) : longPoll;
    });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);

    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const std::size_t before = server.requests().size();
        RunResult result = runStart({"-a", "credentials.json", "-c", "bot.json"}, [&](pid_t child) {
            // The second events request is the listener's long poll.
            if (server.waitForRequests(before + 2, std::chrono::seconds(20))) ::kill(child, signalNumber);
        });

        EXPECT_EQ(result.termSignal, signalNumber) << result.standardError;
        EXPECT_FALSE(result.timedOut);
        const auto entries = parseLogEntries(result.standardError);
        std::vector<std::string> failures;
        for (const LogEntry& e : entries) {
            if (e.level == "ERROR") failures.push_back(e.module + ": " + e.message);
        }
        EXPECT_THAT(failures, ElementsAre("Corvane.Bot: The thread has failed with: AsyncCancelled",
                                          "Corvane.Bot: The thread has failed with: AsyncCancelled"));
        ASSERT_FALSE(entries.empty());
        EXPECT_NE(entries.back().level, "");  // no last line: the signal is not a failure
    }
}

// Where no new file can be made beside the token file, every save rewrites it in place: the
// start accepts it, and one warning per run says that a crash could then leave it broken.
TEST_F(StartE2ETest, ATokenFileWhoseDirectoryAdmitsNoNewFileIsSavedInPlaceWithOneWarning) {
    std::atomic<int> listenerRequests{0};
    server.onCall("GET", kEventsPath, [&](const RecordedRequest& request) {
        if (request.query == kSmokeTestQuery) return ScriptedResponse::json(200, chunk({}, "s0", "s0"));
        switch (listenerRequests++) {
            case 0: return ScriptedResponse::json(200, chunk({textEvent("$e1", "@bob:example.org", "a")}, "old", "t1"));
            case 1: return ScriptedResponse::json(200, chunk({textEvent("$e2", "@bob:example.org", "b")}, "t1", "t2"));
            default: return ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "Token expired");
        }
    });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);
    std::filesystem::create_directory(dir / "locked");
    dir.write("locked/token.json", R"("old")");
    RunResult result;
    {
        const LockedDirectory locked(dir / "locked");
        result = runStart({"-a", "credentials.json", "-c", "bot.json", "-e", "locked/token.json"});
    }

    expectFailedRun(result, "M_UNKNOWN_TOKEN");
    std::vector<std::string> queries;
    for (const RecordedRequest& r : requestsTo("GET", kEventsPath)) queries.push_back(r.query);
    EXPECT_THAT(queries, ElementsAre(kSmokeTestQuery, "from=old&limit=100&timeout=60000",
                                     "from=t1&limit=100&timeout=60000", "from=t2&limit=100&timeout=60000"));
    EXPECT_EQ(readFileBytes(dir / "locked" / "token.json"), R"("t2")");
    std::vector<std::string> warnings;
    for (const LogEntry& e : parseLogEntries(result.standardError)) {
        if (e.level == "WARNING" && e.message.find("saved in place") != std::string::npos) warnings.push_back(e.message);
    }
    EXPECT_THAT(warnings, ElementsAre("Event token file \"locked/token.json\" is saved in place, as its directory "
                                      "admits no new file"))
        << result.standardError;
}

// A file-size limit (ulimit -f, LimitFSIZE=) below the new token fails its save as a full disk
// does: the run ends with status 1 before the chunk's jobs are sent, and the token file holds the
// old token with no new file left beside it, so that a restart handles the chunk again.
TEST_F(StartE2ETest, ATokenSaveOverTheFileSizeLimitEndsTheRunAndLeavesTheOldToken) {
    const std::string longToken = "t1_" + std::string(40, 'x');
    server.onCall("GET", kEventsPath, [&](const RecordedRequest& request) {
        if (request.query == kSmokeTestQuery) return ScriptedResponse::json(200, chunk({}, "s0", "s0"));
        return ScriptedResponse::json(200, chunk({textEvent("$e1", "@alice:example.org", "a")}, "old", longToken));
    });
    dir.write("credentials.json", credentials());
    dir.write("bot.json", kConfig);
    struct Case {
        std::string name;
        bool locked;  // a directory that admits no new file: saved in place
    };
    for (const Case& c : {Case{"through a new file", false}, Case{"in place", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "tokens");
        std::filesystem::create_directory(dir / "tokens");
        dir.write("tokens/token.json", R"("old")");
        const std::size_t sendsBefore = requestsTo("PUT", kRoomsPrefix).size();
        RunRequest request;
        request.args = {"start", "-a", "credentials.json", "-c", "bot.json", "-e", "tokens/token.json"};
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.timeout = std::chrono::seconds(30);
        request.fileSizeLimit = 16;
        RunResult result;
        {
            std::optional<LockedDirectory> locked;
            if (c.locked) locked.emplace(dir / "tokens");
            result = runCorvane(request);
        }

        expectFailedRun(result, "File too large");
        EXPECT_EQ(requestsTo("PUT", kRoomsPrefix).size(), sendsBefore);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tokens"))
            names.push_back(entry.path().filename().string());
        EXPECT_THAT(names, ElementsAre("token.json"));
        EXPECT_EQ(readFileBytes(dir / "tokens" / "token.json"), R"("old")");
    }
}

}  // namespace
}  // namespace corvane::e2e
