/*
 * Exercises withRetry, which runs a callable again after a ClientError until it succeeds or the
 * limit is reached, and then rethrows the last error. A 401 ends it at once, refusals can be let
 * through on request, and other exceptions pass untouched. The helpers build errors, parameters
 * and expected log lines; tests script what each attempt does, then compare the number of
 * attempts, the lines of the retry module and sometimes the identity of the exception object.
 * Pauses are zero except where cancelling one is the point.
 */
#include "Corvane/Bot/Retry.h"

#include "Corvane/Bot/BotTestSupport.h"
#include "Corvane/Errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <thread>

namespace corvane::bot {
namespace {

using matrixapi::ClientError;
using testing::CapturedLog;
using testing::messagesOf;

constexpr std::string_view retryModule = "Corvane.Bot.Retry";

// The request carries an Authorization header so that the text of the error has a token to mask.
ClientError failure(int status) {
    matrixapi::Request request = matrixapi::jsonRequest("GET", {"_matrix", "client", "v3", "events"});
    request.requestHeaders.emplace_back("Authorization", "Bearer secret-token");
    return ClientError(matrixapi::FailureResponse{
        matrixapi::BaseUrl{matrixapi::Scheme::Https, "hs", 443, ""}, request,
        matrixapi::testing::jsonResponse(status, R"({"errcode":"M_X"})", "application/json", "Status")});
}

// The address of the ClientError that p holds: rethrowing an exception_ptr throws that very object.
const ClientError* addressOf(const std::exception_ptr& p) {
    // The pointer must hold a ClientError. The address stays valid only while some exception_ptr
    // keeps the object alive.
    try {
        std::rethrow_exception(p);
    } catch (const ClientError& e) {
        return &e;
    }
}

// The limit counts retries, not attempts: a limit of 2 allows three runs. The default delay of
// zero keeps the tests from waiting.
RetryParams params(std::uint64_t limit, std::int64_t delayMicroseconds = 0) {
    return RetryParams{RetryLimit{limit}, RetryDelay{Microseconds{delayMicroseconds}}};
}

// Builds a new error of the same status for its text, so it matches the logged line as long as the
// text depends only on the error's content.
std::string caught(int status) { return std::string("ERROR Caught exception: ") + failure(status).what(); }
std::string attempt(int k, int limit) {
    return "DEBUG Retry attempt: " + std::to_string(k) + " of maximum " + std::to_string(limit);
}
const std::string retrying = "DEBUG Retrying after 0.000 second(s)…";
const std::string waited = "DEBUG Waiting is done, retrying now…";
const std::string limitHit = "ERROR Retry attempts limit is hit, rethrowing exception…";
const std::string unauthorised =
    "ERROR It seems that Matrix authorization for the bot is no longer valid, rethrowing exception immediately "
    "without any retries…";

TEST(RetryTest, RetriesClientErrorsUpToTheLimitAndRethrowsTheVeryLastError) {
    struct Case {
        std::string name;
        std::uint64_t limit;
        std::vector<int> statuses;  // one per attempt; 0 succeeds
        std::vector<std::string> lines;
    };
    // A failed attempt with retries left logs four lines: the error, the attempt number, the pause
    // and its end. With limit 2 and statuses 500, 500, 502 that makes four, four again, then two
    // for the error and the limit, ten in all. At limit 0, a 401 is reported as lost authorization
    // and not as a reached limit.
    const std::vector<Case> cases = {
        {"limit 0", 0, {500}, {caught(500), limitHit}},
        {"limit 0, 401", 0, {401}, {caught(401), unauthorised}},
        {"401 ends at once",
         10,
         {500, 500, 401},
         {caught(500), attempt(1, 10), retrying, waited, caught(500), attempt(2, 10), retrying, waited, caught(401),
          unauthorised}},
        {"limit 1",
         1,
         {500, 500},
         {caught(500), attempt(1, 1), retrying, waited, caught(500), limitHit}},
        {"last error wins",
         2,
         {500, 500, 502},
         {caught(500), attempt(1, 2), retrying, waited, caught(500), attempt(2, 2), retrying, waited, caught(502),
          limitHit}},
        {"403 is retried like any other", 1, {403, 0}, {caught(403), attempt(1, 1), retrying, waited}},
        {"success on the third attempt",
         5,
         {429, 500, 0},
         {caught(429), attempt(1, 5), retrying, waited, caught(500), attempt(2, 5), retrying, waited}},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        std::vector<std::exception_ptr> errors;
        // The errors are created beforehand and held here, so the objects outlive the catch block
        // and their addresses can be compared after it. A null pointer stands for success.
        for (int status : c.statuses) errors.push_back(status ? std::make_exception_ptr(failure(status)) : nullptr);
        std::size_t attempts = 0;
        const ClientError* rethrown = nullptr;
        std::optional<std::string> result;
        try {
            result = withRetry(params(c.limit), [&] {
                // An attempt too many makes at() throw std::out_of_range, which the catch below
                // does not take, so the test fails instead of reading past the end.
                const std::exception_ptr error = errors.at(attempts++);
                if (error) std::rethrow_exception(error);
                return std::string("done");
            });
        } catch (const ClientError& e) {
            rethrown = &e;
        }
        EXPECT_EQ(attempts, c.statuses.size()) << c.name;
        EXPECT_EQ(messagesOf(log, retryModule), c.lines) << c.name;
        if (c.statuses.back() == 0) {
            EXPECT_EQ(result, "done") << c.name;
        } else {
            // Compares addresses because two errors of status 500 have the same text; only
            // identity shows that the last one came out, and not a copy.
            EXPECT_EQ(rethrown, addressOf(errors.back())) << c.name;
        }
    }
}

TEST(RetryTest, PassesAPermanentRefusalAtOnceAndUnloggedOnlyWhenAsked) {
    struct Case {
        int status;
        bool refusal;
    };
    // Refusals are the statuses from 400 to 499 except 401, 408 and 429. The values 399 and 500
    // lie just outside both ends of the range.
    const std::vector<Case> cases = {{399, false}, {400, true},  {403, true},  {404, true},  {413, true},
                                     {499, true},  {401, false}, {408, false}, {429, false}, {500, false}, {502, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(isPermanentRefusal(failure(c.status)), c.refusal);
        // Each status runs in both modes: without the request to pass refusals, even a 403 is
        // logged and retried.
        for (const Refusals refusals : {Refusals::retried, Refusals::passed}) {
            CapturedLog log;
            const std::exception_ptr error = std::make_exception_ptr(failure(c.status));
            int attempts = 0;
            const ClientError* rethrown = nullptr;
            try {
                withRetry(
                    params(1),
                    [&] {
                        // Only the first run fails, so with a limit of 1 a retry succeeds and
                        // leaves two attempts.
                        if (attempts++ == 0) std::rethrow_exception(error);
                        return 0;
                    },
                    refusals);
            } catch (const ClientError& e) {
                rethrown = &e;
            }
            // Both conditions are needed. A 403 under Refusals::passed comes out after one attempt
            // with nothing logged, while a 500 in the same mode is still retried.
            const bool passed = c.refusal && refusals == Refusals::passed;
            if (passed) {
                EXPECT_EQ(rethrown, addressOf(error));
                EXPECT_TRUE(messagesOf(log, retryModule).empty());
            } else if (c.status == 401) {
                // The mode makes no difference for a 401: it is logged and ends the call either
                // way.
                EXPECT_EQ(messagesOf(log, retryModule), (std::vector<std::string>{caught(401), unauthorised}));
            } else {
                EXPECT_EQ(rethrown, nullptr);
                EXPECT_EQ(messagesOf(log, retryModule),
                          (std::vector<std::string>{caught(c.status), attempt(1, 1), retrying, waited}));
            }
            EXPECT_EQ(attempts, passed || c.status == 401 ? 1 : 2);
        }
    }
}

TEST(RetryTest, RetriesEveryKindOfClientError) {
    // None of these is a refusal by status: a lost connection, an undecodable body, an unexpected
    // content type and an unreadable Content-Type header.
    const std::vector<ClientError> errors = {
        ClientError(matrixapi::ConnectionError{"refused"}),
        ClientError(matrixapi::DecodeFailure{"bad", matrixapi::testing::jsonResponse(200, "{}")}),
        ClientError(matrixapi::UnsupportedContentType{*matrixapi::parseMediaType("text/html"),
                                                      matrixapi::testing::jsonResponse(200, "x", "text/html")}),
        ClientError(matrixapi::InvalidContentTypeHeader{matrixapi::testing::jsonResponse(200, "x", "bad")}),
    };
    for (const ClientError& error : errors) {
        CapturedLog log;
        int attempts = 0;
        // The callable returns its own counter, so the result 2 proves both that the first error
        // was retried and that the second run's value came back.
        EXPECT_EQ(withRetry(params(1), [&] {
                      if (attempts++ == 0) throw error;
                      return attempts;
                  }),
                  2)
            << error.what();
    }
}

TEST(RetryTest, EveryCallStartsWithTheFullBudget) {
    CapturedLog log;
    // Three calls with a limit of 1 each need one retry. If the budget were shared between calls,
    // the second would already rethrow.
    for (int call = 0; call < 3; ++call) {
        int attempts = 0;
        withRetry(params(1), [&] {
            if (attempts++ == 0) throw failure(500);
            return 0;
        });
        EXPECT_EQ(attempts, 2);
    }
}

TEST(RetryTest, OtherErrorsAndCancellationPassUntouchedAndUnlogged) {
    CapturedLog log;
    int attempts = 0;
    EXPECT_THROW(withRetry(params(3),
                           [&]() -> int {
                               ++attempts;
                               throw std::runtime_error("boom");
                           }),
                 std::runtime_error);
    EXPECT_THROW(withRetry(params(3),
                           [&]() -> int {
                               ++attempts;
                               throw Cancelled();
                           }),
                 Cancelled);
    // One attempt for each of the two calls, although the limit of 3 would have allowed more.
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(messagesOf(log, retryModule).empty());
}

TEST(RetryTest, TheCaughtErrorLineMasksTheAuthorizationValue) {
    CapturedLog log;
    // With limit 0 the error is logged once and rethrown, which is all this check needs.
    EXPECT_THROW(withRetry(params(0), []() -> int { throw failure(500); }), ClientError);
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
    EXPECT_NE(log.all().find("<REDACTED>"), std::string::npos);
}

TEST(RetryTest, CancellationEndsThePauseAtOnce) {
    CapturedLog log;
    bool cancelled = false;
    int attempts = 0;
    std::jthread thread([&](std::stop_token stop) {
        // withRetry is not given a stop token here; the scope is what makes this thread's token
        // known to the pause.
        const matrixapi::StopTokenScope scope(stop);
        try {
            // One hour in microseconds, so the test could not finish in time by waiting. The
            // product, 3,600,000,000, exceeds a 32-bit int, hence the 64-bit first factor.
            withRetry(params(1, std::int64_t{3600} * 1000 * 1000), [&]() -> int {
                ++attempts;
                throw failure(500);
            });
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    // Wait until the pause has begun (or is about to), then cancel: the join ends only when the
    // pause does.
    while (messagesOf(log, retryModule).size() < 3) std::this_thread::yield();
    // By now three lines are logged: the error, the attempt number and the announcement of the
    // pause.
    thread.request_stop();
    thread.join();
    EXPECT_TRUE(cancelled);
    // The limit allowed one retry, so a single attempt shows that cancelling the pause also
    // prevents the next run.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(messagesOf(log, retryModule).back(), "DEBUG Retrying after 3600.000 second(s)…");
}

TEST(RetryTest, SleepReturnsForNoDelayAndThrowsWhenAlreadyCancelled) {
    // A zero or negative delay returns at once instead of being treated as an error.
    cancellableSleep(Microseconds{0}, std::stop_token{});
    cancellableSleep(Microseconds{-5}, std::stop_token{});
    std::stop_source stop;
    stop.request_stop();
    // The stop request is honoured even when there is nothing to wait for.
    EXPECT_THROW(cancellableSleep(Microseconds{0}, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace corvane::bot
