/*
 * Runs the consumer of the bot jobs queue against a fake transport and checks which requests each
 * job causes, what is logged and what ends the run. Jobs are queued before the run, and the
 * consumer takes them one at a time. A refused job is dropped and the next one follows, while a
 * failure that outlasts its retries, or a 401, ends the consumer with that error. As the consumer
 * does not return by itself, the scripts finish with a 401 or another lasting failure, and the
 * last test cancels its thread.
 */
#include "Corvane/Bot/Jobs/Handlers/MainHandler.h"

#include "Corvane/Bot/BotTestSupport.h"
#include "Corvane/Errors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <thread>

namespace corvane::bot::jobs::handlers {
namespace {

using matrixapi::ClientError;
using matrixapi::testing::FakeTransport;
using matrixapi::testing::jsonResponse;
using testing::CapturedLog;
using testing::messagesOf;

constexpr std::string_view consumerModule = "Corvane.Bot.Jobs.Handlers.MainHandler";

const auth::AuthorizationModifier authorization{AccessToken{"secret"}};
const RoomId room = ServerlessRoomId{"r"};

// The member order matters: the client is built from the transport of fake, so fake has to be
// declared, and so initialised, before it.
struct Consumer {
    BotJobsQueue queue = newBotJobsQueue();
    FakeTransport fake;
    matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"hs"}, fake.transport());
    // One retry without a wait: a job that keeps failing is sent twice, and the tests do not
    // sleep.
    RetryParams retry{RetryLimit{1}, RetryDelay{Microseconds{0}}};

    // The Env is a temporary that only refers to the queue. It lives until the call returns, which
    // covers the whole run.
    void run() { runBotJobsQueueHandler(Env{queue, retry}, client, authorization); }

    // The handler reaches its queue and retry settings through these three functions. As friends
    // defined inside the class they are found only by argument-dependent lookup, through the Env
    // argument.
    struct Env {
        const BotJobsQueue& queue;
        RetryParams retry;
        friend const BotJobsReader& botJobsReader(const Env& env) { return env.queue.botJobsQueueRead; }
        friend RetryLimit getRetryLimit(const Env& env) { return env.retry.retryLimit; }
        friend RetryDelay getRetryDelay(const Env& env) { return env.retry.retryDelay; }
    };
};

// The path ends in the transaction id, so it tells jobs apart, and a retry of a job repeats its
// path exactly. The room part is fixed to the escaped "!r", so this fits only jobs sent to the
// room above.
std::string pathOf(const BotJob& job) {
    const auto transaction = [](const TransactionId& t) { return uuidToText(t.unTransactionId); };
    if (const auto* reaction = std::get_if<BotJobSendReaction>(&job))
        return "/_matrix/client/v3/rooms/%21r/send/m.reaction/" + transaction(reaction->botJobSendReactionTransactionId);
    return "/_matrix/client/v3/rooms/%21r/send/m.room.message/" +
           transaction(std::get<BotJobSendMessage>(job).botJobSendMessageTransactionId);
}

TEST(JobsConsumerTest, SendsJobsInOrderEachWithTheFullRetryBudgetUntilOneFailsForGood) {
    CapturedLog log;
    Consumer consumer;
    const std::vector<BotJob> jobs = {
        BotJobSendReaction{newTransactionId(), room, EventId{"$a"}, "+1"},
        BotJobSendMessage{newTransactionId(), room, std::nullopt, std::nullopt, "plain"},
        BotJobSendMessage{newTransactionId(), room, EventId{"$c"}, "<b>c</b>", "c"},
        BotJobSendReaction{newTransactionId(), room, EventId{"$d"}, "+1"},
        BotJobSendReaction{newTransactionId(), room, EventId{"$e"}, "never sent"},
    };
    for (const BotJob& job : jobs) botJobsWriter(consumer.queue)(job);
    const std::string sent = R"({"event_id":"$new"})";
    // The answers fall to the jobs like this: 400 to the first, which is not retried; 500 then 200
    // to the second; 502 then 200 to the third; 401 to the fourth. Two jobs each use up the single
    // retry, which would fail if the budget were shared. The fifth job must never be sent.
    consumer.fake.answer(jsonResponse(400, R"({"errcode":"M_UNKNOWN","error":"Can't send same reaction twice"})"))
        .answer(jsonResponse(500, "{}"))
        .answer(jsonResponse(200, sent))
        .answer(jsonResponse(502, "{}"))
        .answer(jsonResponse(200, sent))
        .answer(jsonResponse(401, "{}"));

    try {
        consumer.run();
    } catch (const ClientError& e) {
        EXPECT_EQ(e.failureStatusCode(), 401);
    }

    std::vector<std::string> paths;
    for (const matrixapi::testing::SentRequest& request : consumer.fake.sent()) paths.push_back(request.request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{pathOf(jobs[0]), pathOf(jobs[1]), pathOf(jobs[1]), pathOf(jobs[2]),
                                               pathOf(jobs[2]), pathOf(jobs[3])}));
    // Request 0 is the first job and requests 1 and 2 are the tries of the second, so index 1 is
    // the plain message and index 3 the first try of the formatted reply.
    EXPECT_EQ(consumer.fake.sent()[1].body, R"({"body":"plain","msgtype":"m.text"})");
    EXPECT_EQ(consumer.fake.sent()[3].body,
              R"({"body":"c","format":"org.matrix.custom.html","formatted_body":"<b>c</b>",)"
              R"("m.relates_to":{"m.in_reply_to":{"event_id":"$c"}},"msgtype":"m.text"})");

    std::vector<std::string> expected = {"DEBUG Starting bot jobs queue handler…"};
    // Four rounds, since the fourth job ends the run before the fifth is taken. Retries add no
    // line of this module.
    for (std::size_t i = 0; i < 4; ++i) {
        expected.push_back("DEBUG Waiting for next job to handle…");
        expected.push_back("DEBUG Received a job to handle: " + showBotJob(jobs[i]));
    }
    EXPECT_EQ(messagesOf(log, consumerModule), expected);
}

TEST(JobsConsumerTest, DropsAJobTheHomeserverRefusesAndRetriesOnlyWhatARetryCanMend) {
    using Answer = std::function<matrixapi::Response()>;
    // The code is captured by value because the returned function is called long after this one
    // has ended.
    const auto status = [](int code) {
        return Answer([code] { return jsonResponse(code, R"({"errcode":"M_X","error":"no"})"); });
    };
    struct Case {
        std::string name;
        Answer answer;         // every answer to the first job
        std::size_t attempts;  // of the first job, with a retry limit of 1
        bool dropped;          // the first job is dropped and the second one is sent
    };
    // The refusals are 4xx answers that the same request would meet again, so one attempt is
    // enough and the job is dropped. 408, 429, the 5xx codes, a lost connection and an undecodable
    // 200 may pass, so they get the second attempt and then end the run. 401 is neither retried
    // nor dropped.
    const std::vector<Case> cases = {
        {"400", status(400), 1, true},
        {"403", status(403), 1, true},
        {"404", status(404), 1, true},
        {"413", [] { return jsonResponse(413, R"({"errcode":"M_TOO_LARGE","error":"event too large"})"); }, 1, true},
        {"418", status(418), 1, true},
        {"401 ends at once", status(401), 1, false},
        {"408", status(408), 2, false},
        {"429", status(429), 2, false},
        {"500", status(500), 2, false},
        {"502", status(502), 2, false},
        {"connection failure", []() -> matrixapi::Response { throw matrixapi::TransportError("refused"); }, 2, false},
        {"an answer that does not decode", [] { return jsonResponse(200, "{}"); }, 2, false},
    };
    const BotJob first = BotJobSendMessage{newTransactionId(), room, EventId{"$big"}, "<b>big</b>", "big"};
    const BotJob second = BotJobSendReaction{newTransactionId(), room, EventId{"$next"}, "+1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Consumer consumer;
        // The second job's rejected token ends the run once the first job is dealt with.
        consumer.fake.onSend([&](const matrixapi::TransportRequest& request) {
            return request.path == pathOf(first) ? c.answer() : jsonResponse(401, R"({"errcode":"M_UNKNOWN_TOKEN"})");
        });
        botJobsWriter(consumer.queue)(first);
        botJobsWriter(consumer.queue)(second);
        std::string firstError;  // the error of the first job, sent once more outside the consumer
        try {
            // Sent directly, without the retry wrapper, to learn the exact error text that the
            // consumer should log or end with.
            handleBotJob(consumer.client, authorization, first);
        } catch (const ClientError& e) {
            firstError = e.what();
        }
        // The direct send is recorded by the same fake, so its requests are counted here and cut
        // from the front of the paths below.
        const std::size_t probes = consumer.fake.sent().size();

        std::string ending;
        try {
            consumer.run();
        } catch (const ClientError& e) {
            ending = e.what();
        }

        std::vector<std::string> paths;
        for (const matrixapi::testing::SentRequest& request : consumer.fake.sent()) paths.push_back(request.request.path);
        paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(probes));
        // One equal path per attempt: 2 attempts expect the first job's path twice in a row.
        std::vector<std::string> expectedPaths(c.attempts, pathOf(first));
        std::vector<std::string> expectedLines = {"DEBUG Starting bot jobs queue handler…",
                                                  "DEBUG Waiting for next job to handle…",
                                                  "DEBUG Received a job to handle: " + showBotJob(first)};
        if (c.dropped) {
            expectedPaths.push_back(pathOf(second));
            expectedLines.insert(expectedLines.end(),
                                 {"ERROR The homeserver refused the job, dropping it: " + firstError,
                                  "DEBUG Waiting for next job to handle…",
                                  "DEBUG Received a job to handle: " + showBotJob(second)});
            // The token error can only come from the second job, so it shows that the consumer
            // went on after the drop.
            EXPECT_NE(ending.find("M_UNKNOWN_TOKEN"), std::string::npos) << ending;
            // One line tells of the refusal: the retry wrapper does not log it too.
            EXPECT_EQ(log.all().find(firstError), log.all().rfind(firstError));
        } else {
            // The run ends with the first job's own error. The expected paths then hold no request
            // for the second job.
            EXPECT_EQ(ending, firstError);
        }
        EXPECT_EQ(paths, expectedPaths);
        EXPECT_EQ(messagesOf(log, consumerModule), expectedLines);
        // The access token travels in the requests and must not turn up in any module's log.
        EXPECT_EQ(log.all().find("Bearer secret"), std::string::npos);
    }
}

TEST(JobsConsumerTest, WaitsForJobsAndEndsWhenCancelled) {
    CapturedLog log;
    Consumer consumer;
    // A plain bool is enough: it is written on the thread and read only after join(), which orders
    // the two.
    bool cancelled = false;
    std::jthread thread([&](std::stop_token stop) {
        // Hands the jthread's own stop token to the code run on this thread, so that the wait on
        // the empty queue can be cancelled.
        const matrixapi::StopTokenScope scope(stop);
        try {
            consumer.run();
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    // The request may come before the thread has even started to run. Both log lines are expected
    // either way, so the stop may take effect only at the wait for a job, not before it.
    thread.request_stop();
    thread.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(consumer.fake.sent().empty());
    EXPECT_EQ(messagesOf(log, consumerModule),
              (std::vector<std::string>{"DEBUG Starting bot jobs queue handler…", "DEBUG Waiting for next job to handle…"}));
}

}  // namespace
}  // namespace corvane::bot::jobs::handlers
