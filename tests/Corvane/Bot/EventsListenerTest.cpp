/*
 * Runs the events listener against scripted homeserver answers and checks four outcomes: the
 * requests it makes, the jobs it queues, the token file it leaves and the lines it logs. The
 * Listener fixture holds the inputs as fields a test may change before run(), and run() fills the
 * outputs, which are read afterwards. The listener loops until something throws, so a run ends by
 * an exception whose text run() returns. Where the listener gets through the whole script, that
 * text is "AsyncCancelled". The tests together pin one order for a chunk: decode it, work out its
 * jobs, save its end token, then queue the jobs.
 */
#include "Corvane/Bot/EventsListener.h"

#include "Corvane/Bot/BotTestSupport.h"
#include "Corvane/Errors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>

namespace corvane::bot {
namespace {

using matrixapi::ClientError;
using matrixapi::testing::FakeTransport;
using matrixapi::testing::jsonResponse;
using testing::CapturedLog;
using testing::messagesOf;
using testing::WrittenJobs;

constexpr std::string_view listenerModule = "Corvane.Bot.EventsListener";

const auth::AuthorizationModifier authorization{AccessToken{"secret"}};

// The arguments are pasted into the JSON unescaped, so they must already be valid inside a JSON
// string.
std::string message(std::string_view eventId, std::string_view sender = "@alice:hs") {
    return R"({"type":"m.room.message","event_id":")" + std::string(eventId) +
           R"(","origin_server_ts":1,"room_id":"!r:hs","sender":")" + std::string(sender) +
           R"(","content":{"msgtype":"m.text","body":"hi"}})";
}

// Joins ready-made JSON events with commas: events a and b with end e1 give
// {"chunk":[a,b],"start":"s","end":"e1"}. No events give an empty array, which is the answer of a
// poll that saw nothing.
std::string chunk(const std::vector<std::string>& events, std::string_view end) {
    std::string out = R"({"chunk":[)";
    for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
    return out + R"(],"start":"s","end":")" + std::string(end) + "\"}";
}

// Runs the listener against the scripted answers; the request after the last one is cancelled,
// which ends the listener as a stop of its thread would.
struct Listener {
    // Used up one per request, and a retry counts as a request, so a failing answer needs a
    // further answer behind it for each retry that is expected.
    std::vector<matrixapi::Response> answers;
    std::optional<std::string> tokenFile;
    EventsTimeout timeout{Seconds{60}};
    // The single rule names no sender or room, so a readable text message from message() yields
    // one "+1" reaction job. reactedEvents() relies on reactions being the only kind of job made.
    BotConfig config = parseBotConfig(json::parse(R"({"react_to_users":[{"leave_reactions":["+1"]}]})"));
    // Counts the tries after the first one: 0 lets the first failed request end the run, and 1
    // allows two requests.
    std::uint64_t retryLimit = 0;
    // A default stop_token has no stop source behind it and so never reports a stop. Only the test
    // that stops during dispatch replaces it.
    std::stop_token stop;  // the listener thread's own
    WrittenJobs written;
    std::vector<std::string> tokenFileAtWrite;  // the token file as each job was queued
    std::vector<std::string> queries;

    // Gives the failure that ended the listener.
    std::string run() {
        // The position lives behind a shared pointer so that copies of the callback advance the
        // same counter, and so that the lambda can change it without being mutable.
        auto next = std::make_shared<std::size_t>(0);
        FakeTransport fake;
        fake.onSend([this, next](const matrixapi::TransportRequest&) -> matrixapi::Response {
            // The request that finds no answer left is still recorded by the fake, so a run that
            // uses up n answers shows n + 1 queries.
            if (*next == answers.size()) throw Cancelled();
            return answers[(*next)++];
        });
        const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"hs"}, fake.transport());
        const jobs::BotJobsWriter write = [this, queue = written.writer()](jobs::BotJob job) {
            if (tokenFile)
                tokenFileAtWrite.push_back(std::filesystem::exists(*tokenFile) ? e2e::readFileBytes(*tokenFile) : "<none>");
            queue(std::move(job));
        };
        std::string failure;
        try {
            // The scope is opened inside the try block, so it has already ended when the handler
            // below runs.
            matrixapi::StopTokenScope scope(stop);
            runEventsListenerWith(write, RetryParams{RetryLimit{retryLimit}, RetryDelay{}}, tokenFile, timeout, config,
                                  client, authorization);
        } catch (const std::exception& e) {
            // Cancellation arrives here like any other failure. An empty result would mean that
            // the listener returned by itself.
            failure = e.what();
        }
        // The fake dies with this call, so its requests are copied out first. Queries are appended
        // and never cleared, so a Listener is meant for one run.
        for (const matrixapi::testing::SentRequest& request : fake.sent()) {
            EXPECT_EQ(request.request.path, "/_matrix/client/v3/events");
            EXPECT_EQ(request.request.method, "GET");
            queries.push_back(request.request.queryString);
        }
        return failure;
    }
};

// Gives the event ids in queue order. std::get throws std::bad_variant_access if a job is not a
// reaction, which fails the test instead of skipping the job.
std::vector<std::string> reactedEvents(const WrittenJobs& written) {
    std::vector<std::string> out;
    for (const jobs::BotJob& job : written.jobs)
        out.push_back(std::get<jobs::BotJobSendReaction>(job).botJobSendReactionEventId.unEventId);
    return out;
}

TEST(EventsListenerTest, AsksFromTheLastEndTokenForAtMostTheLimitWithTheTimeoutInMilliseconds) {
    CapturedLog log;
    Listener listener;
    // The second chunk is empty, yet the third request must ask from its token e2. The last token
    // holds a space and an ampersand, which have to reach the query as %20 and %26, since a bare
    // ampersand would start a new parameter.
    listener.answers = {jsonResponse(200, chunk({message("$1")}, "e1")), jsonResponse(200, chunk({}, "e2")),
                        jsonResponse(200, chunk({message("$3")}, "e 3&"))};
    EXPECT_EQ(listener.run(), "AsyncCancelled");
    EXPECT_EQ(listener.queries,
              (std::vector<std::string>{"?limit=100&timeout=60000", "?from=e1&limit=100&timeout=60000",
                                        "?from=e2&limit=100&timeout=60000", "?from=e%203%26&limit=100&timeout=60000"}));
    EXPECT_EQ(reactedEvents(listener.written), (std::vector<std::string>{"$1", "$3"}));

    const std::vector<std::string> lines = messagesOf(log, listenerModule);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "DEBUG Starting Matrix rooms events listener…");
    EXPECT_EQ(lines[1], "WARNING No event token file provided, listening starting from next following events…");
    EXPECT_EQ(lines[2], "DEBUG Listening for events from all rooms filtering them accordingly to the bot config…");
    EXPECT_EQ(lines[3], "DEBUG Waiting for next room events chunk…");
    // Only the start is compared, because the rest of the line renders the whole response.
    EXPECT_TRUE(lines[4].starts_with("DEBUG Received next events chunk: EventsResponse {eventsResponseChunk = ["));
    EXPECT_EQ(lines[5], "DEBUG Handling 1 events…");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Handling 0 events…"), lines.end());
}

TEST(EventsListenerTest, AnEventThatCannotBeReadIsSkippedAndTheRestHandled) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    listener.tokenFile = (dir / "token").string();
    // Lacks the sender member. It sits between two good events, so the warning has to name index 1
    // and the event after it must still be handled.
    const std::string noSender = R"({"type":"m.room.message","event_id":"$2","origin_server_ts":1,"room_id":"!r:hs",)"
                                 R"("content":{"msgtype":"m.text","body":"hi"}})";
    listener.answers = {jsonResponse(200, chunk({message("$1"), noSender, message("$3")}, "e1"))};
    EXPECT_EQ(listener.run(), "AsyncCancelled");
    EXPECT_EQ(reactedEvents(listener.written), (std::vector<std::string>{"$1", "$3"}));
    const std::vector<std::string> lines = messagesOf(log, listenerModule);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARNING Skipping an event that cannot be read: Error in $.chunk[1]: parsing "
                        "Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) failed, key \"sender\" not found"),
              lines.end());
    // The count covers the events that could be read, 2 of the 3 in the chunk.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Handling 2 events…"), lines.end());
    // The token is stored as a JSON string, so the quotes are part of the file and nothing follows
    // them.
    EXPECT_EQ(e2e::readFileBytes(*listener.tokenFile), R"("e1")");
}

TEST(EventsListenerTest, StartsFromTheSavedTokenAndSavesOnlyChunksWithEvents) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    // The saved token ends in a newline here, which the reader has to accept and keep out of the
    // query.
    listener.tokenFile = dir.write("token", "\"saved\"\n").string();
    listener.timeout = EventsTimeout{Seconds{5}};
    listener.answers = {jsonResponse(200, chunk({}, "e1")), jsonResponse(200, chunk({message("$2")}, "e2"))};
    EXPECT_EQ(listener.run(), "AsyncCancelled");
    EXPECT_EQ(listener.queries,
              (std::vector<std::string>{"?from=saved&limit=100&timeout=5000", "?from=e1&limit=100&timeout=5000",
                                        "?from=e2&limit=100&timeout=5000"}));
    EXPECT_EQ(e2e::readFileBytes(*listener.tokenFile), R"("e2")");
}

// A job sent before its chunk's token is saved would be made again, for the same event, by a
// restart after a save that failed or was cut short.
TEST(EventsListenerTest, AChunksJobsAreQueuedInOrderOnlyOnceItsTokenIsSaved) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    listener.tokenFile = (dir / "token").string();
    listener.answers = {jsonResponse(200, chunk({message("$1"), message("$2")}, "e1")),
                        jsonResponse(200, chunk({message("$3")}, "e2"))};
    EXPECT_EQ(listener.run(), "AsyncCancelled");
    EXPECT_EQ(reactedEvents(listener.written), (std::vector<std::string>{"$1", "$2", "$3"}));
    EXPECT_EQ(listener.tokenFileAtWrite, (std::vector<std::string>{R"("e1")", R"("e1")", R"("e2")"}));
}

TEST(EventsListenerTest, AChunkWhoseTokenCannotBeSavedQueuesNoneOfItsJobs) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    // The directory "missing" is never created, so opening the file for the save fails. Reading
    // the absent token at the start does not end the run, as the one request below shows.
    listener.tokenFile = (dir / "missing" / "token").string();
    listener.answers = {jsonResponse(200, chunk({message("$1"), message("$2")}, "e1"))};
    EXPECT_EQ(listener.run(), *listener.tokenFile + ": open: No such file or directory");
    EXPECT_EQ(listener.queries, std::vector<std::string>{"?limit=100&timeout=60000"});
    EXPECT_TRUE(listener.written.jobs.empty());
}

// Once a stop is requested no job can be sent any more: the chunk is left for the next start to
// handle in full, whichever of its events the stop came during.
TEST(EventsListenerTest, AStopDuringTheDispatchOfAChunkLeavesItUnsavedAndItsJobsUnqueued) {
    // The stop comes during the first, a middle and the last event. The last case matters because
    // every job is then worked out and only the save and the queueing remain.
    for (const int stopAt : {1, 2, 3}) {
        SCOPED_TRACE(stopAt);
        e2e::TempDir dir;
        // A stop source cannot be reset once a stop is requested, so each pass needs its own.
        std::stop_source stopSource;
        int handled = 0;
        // The log callback serves as the hook into the dispatch: the line logged for an event is
        // the moment at which the stop is requested. The counter goes up only on matching lines,
        // because && skips its right side otherwise.
        const LogStateHandle log = newLogStateHandle([&](std::string_view line) {
            if (line.find("Handling event: ") != std::string_view::npos && ++handled == stopAt) stopSource.request_stop();
        });
        setLogLevel(log, LogLevel::LevelDebug);
        LoggerScope scope(log);
        Listener listener;
        listener.tokenFile = dir.write("token", R"("saved")").string();
        listener.stop = stopSource.get_token();
        listener.answers = {jsonResponse(200, chunk({message("$1"), message("$2"), message("$3")}, "e1"))};
        EXPECT_EQ(listener.run(), "AsyncCancelled");
        // Equal counts show that no further event was begun after the stop.
        EXPECT_EQ(handled, stopAt);
        // One query means that the stop itself ended the run. Had the listener asked again, the
        // script's own cancellation would give the same "AsyncCancelled" but leave a second query
        // here.
        EXPECT_EQ(listener.queries, std::vector<std::string>{"?from=saved&limit=100&timeout=60000"});
        EXPECT_TRUE(listener.written.jobs.empty());
        EXPECT_EQ(e2e::readFileBytes(*listener.tokenFile), R"("saved")");
    }
}

// Nothing of an encrypted room can be read, and only a warning tells so, with the way out: one for
// each room in the run, whichever chunk its encrypted events come in. Another event that goes to
// no rule, a reaction in a room without encryption, warns of nothing.
TEST(EventsListenerTest, EachRoomsFirstEncryptedEventWarnsOnceInTheWholeRun) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    listener.tokenFile = (dir / "token").string();
    const auto encrypted = [](std::string_view room) {
        return R"({"type":"m.room.encrypted","event_id":"$c","origin_server_ts":1,"room_id":")" + std::string(room) +
               R"(","sender":"@alice:hs","content":{"algorithm":"m.megolm.v1.aes-sha2","ciphertext":"AwgA",)"
               R"("device_id":"D","sender_key":"k","session_id":"s"},"unsigned":{"age":3}})";
    };
    std::vector<std::string> first;
    const std::string reaction = R"({"type":"m.reaction","event_id":"$r","origin_server_ts":1,"room_id":"!c:hs",)"
                                 R"("sender":"@alice:hs","content":{"m.relates_to":{"event_id":"$1","key":"+1",)"
                                 R"("rel_type":"m.annotation"}},"unsigned":{"age":3}})";
    // The message proves that ordinary events are still handled among encrypted ones, and the
    // reaction is the event that goes to no rule without a warning.
    std::vector<std::string> second = {message("$1"), reaction};
    for (int i = 0; i < 50; ++i) first.insert(first.end(), {encrypted("!a:hs"), encrypted("!b\\u001b:hs")});
    // The rooms come in the opposite order here, so a memory of only the last room, or one that is
    // reset with each chunk, would produce extra warnings.
    for (int i = 0; i < 50; ++i) second.insert(second.end(), {encrypted("!b\\u001b:hs"), encrypted("!a:hs")});
    listener.answers = {jsonResponse(200, chunk(first, "e1")), jsonResponse(200, chunk(second, "e2"))};
    EXPECT_EQ(listener.run(), "AsyncCancelled");
    EXPECT_EQ(reactedEvents(listener.written), std::vector<std::string>{"$1"});
    std::vector<std::string> warnings;
    std::size_t skipped = 0;
    for (const std::string& line : messagesOf(log, listenerModule)) {
        if (line.starts_with("WARNING ")) warnings.push_back(line);
        skipped += line == "DEBUG No need to handle m.room.encrypted event type (skipped)";
    }
    const auto warning = [](std::string_view room) {
        return "WARNING Cannot read the encrypted messages of room " + std::string(room) +
               ", which go to no rule: the bot cannot decrypt messages, so put it in a new room made without "
               "encryption";
    };
    // The order is that of first sight in the first chunk: !a, then !b.
    EXPECT_EQ(warnings, (std::vector<std::string>{warning("!a:hs"), warning("!b\\ESC:hs")}));
    // Two chunks of 50 pairs make 200 encrypted events. Each one is logged as skipped, whether or
    // not its room was warned about before.
    EXPECT_EQ(skipped, 200u);
}

TEST(EventsListenerTest, OnlyTheRequestIsRetriedAndA401EndsTheListener) {
    CapturedLog log;
    Listener listener;
    listener.retryLimit = 3;
    // The first answer has no end member and does not decode, the second is a 502, and the third
    // succeeds: three requests from the same place, within the limit of 3 retries. The 401 then
    // ends the run although the next request has its full budget. A retry of it would meet the end
    // of the script and give "AsyncCancelled" instead.
    listener.answers = {jsonResponse(200, R"({"chunk":[],"start":"s"})"), jsonResponse(502, "{}"),
                        jsonResponse(200, chunk({message("$1")}, "e1")), jsonResponse(401, "{}")};
    const std::string failure = listener.run();
    EXPECT_NE(failure.find("401"), std::string::npos) << failure;
    EXPECT_EQ(listener.queries,
              (std::vector<std::string>{"?limit=100&timeout=60000", "?limit=100&timeout=60000",
                                        "?limit=100&timeout=60000", "?from=e1&limit=100&timeout=60000"}));
    EXPECT_EQ(reactedEvents(listener.written), std::vector<std::string>{"$1"});
}

// Saved, such a token would stop every later start; so the answer fails as one that does not
// decode: it is retried, none of its events is handled, and the file keeps the last good token.
TEST(EventsListenerTest, AnAnswerWhoseEndTokenCouldNotBeSavedFailsLikeOneThatDoesNotDecode) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    listener.tokenFile = dir.write("token", R"("saved")").string();
    listener.retryLimit = 1;
    // One byte over the bound: 16385 bytes against 16384.
    const std::string overlong = std::string(tokenByteLimit + 1, 'e');
    // With a limit of 1 the listener asks twice, so the same bad answer is given twice and the
    // second failure ends the run.
    listener.answers = {jsonResponse(200, chunk({message("$1")}, overlong)),
                        jsonResponse(200, chunk({message("$1")}, overlong))};
    const std::string failure = listener.run();
    EXPECT_NE(failure.find("Error in $.end: the event token cannot be saved: it is longer than 16384 bytes, more than a "
                           "request can carry"),
              std::string::npos)
        << failure.substr(0, 300);
    // Compared without printing: a failure would show the 16 KiB of the token.
    EXPECT_TRUE(listener.queries ==
                (std::vector<std::string>{"?from=saved&limit=100&timeout=60000", "?from=saved&limit=100&timeout=60000"}));
    EXPECT_TRUE(listener.written.jobs.empty());
    EXPECT_TRUE(e2e::readFileBytes(*listener.tokenFile) == R"("saved")");
}

TEST(EventsListenerTest, AnEndTokenOfExactlyTheBoundIsSavedAndAskedFrom) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    listener.tokenFile = (dir / "token").string();
    // The bound counts the token alone: the file below holds 16386 bytes with its two quotes. The
    // letter e needs no percent-encoding, so the expected query can be put together by plain
    // concatenation.
    const std::string longest = std::string(tokenByteLimit, 'e');
    listener.answers = {jsonResponse(200, chunk({message("$1")}, longest))};
    EXPECT_EQ(listener.run(), "AsyncCancelled");
    EXPECT_TRUE(listener.queries ==
                (std::vector<std::string>{"?limit=100&timeout=60000", "?from=" + longest + "&limit=100&timeout=60000"}));
    EXPECT_EQ(reactedEvents(listener.written), std::vector<std::string>{"$1"});
    EXPECT_TRUE(e2e::readFileBytes(*listener.tokenFile) == "\"" + longest + "\"");
}

TEST(EventsListenerTest, AFailingTokenFileEndsTheListenerBeforeTheFirstRequest) {
    CapturedLog log;
    e2e::TempDir dir;
    Listener listener;
    // 42 is valid JSON but not a string, so it cannot be a token. The run must fail instead of
    // falling back to listening without one.
    listener.tokenFile = dir.write("token", "42").string();
    EXPECT_TRUE(listener.run().starts_with("user error (Failed to read event token from "));
    EXPECT_TRUE(listener.queries.empty());
}

}  // namespace
}  // namespace corvane::bot
