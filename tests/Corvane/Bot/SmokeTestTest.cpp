// The smoke test against a scripted transport: the one request it sends, and that every kind of
// failure leaves it unchanged after that one request.

#include "Corvane/Bot/SmokeTest.h"

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace corvane::bot {
namespace {

using matrixapi::testing::CapturedLog;
using matrixapi::testing::FakeTransport;
using matrixapi::testing::jsonResponse;

// A recognisable value, since the tests search the log and the error texts for it.
const auth::AuthorizationModifier kAuthorization{AccessToken{"secret-token"}};

TEST(SmokeTestTest, OneAuthorisedEventsRequestAskingForAOneMillisecondWait) {
    CapturedLog log;
    FakeTransport transport(&log);
    // An event that does not decode does not fail the answer.
    transport.answer(jsonResponse(200, R"({"chunk":[{"type":"m.room.message"}],"start":"s1","end":"s2"})"));
    const auto client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"example.org"}, transport.transport());

    runSmokeTest(client, kAuthorization);

    const auto sent = transport.sent();
    // Ends the test on a mismatch, as the checks below index the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.method, "GET");
    EXPECT_EQ(sent[0].request.path, "/_matrix/client/v3/events");
    // The timeout is given in milliseconds, so the server is asked to answer almost at once even
    // when it has no new events.
    EXPECT_EQ(sent[0].request.queryString, "?limit=100&timeout=1");
    EXPECT_FALSE(sent[0].request.hasBody);
    EXPECT_NE(std::find(sent[0].request.requestHeaders.begin(), sent[0].request.requestHeaders.end(),
                        matrixapi::Header{"Authorization", "Bearer secret-token"}),
              sent[0].request.requestHeaders.end());
    const auto entries = e2e::parseLogEntries(log.all());
    // One line from the smoke test and one from the client. The event that could not be decoded
    // adds no third.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(e2e::describe(entries[0]),
              "DEBUG Corvane.Bot.SmokeTest: Running a some test to make sure the bot is authenticated and can make "
              "Matrix API calls…");
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(entries[1].message.rfind("Making a client request: ", 0), 0u);
    // The request was sent with this token in its header, so the line describing it must not show
    // the value.
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
}

TEST(SmokeTestTest, EveryFailureIsThrownAfterOneRequest) {
    struct Case {
        std::string name;
        matrixapi::Response answer;
        std::string inText;
    };
    // Each case names a piece of text that the error must contain. The second answer lacks only
    // the end token, and its message is printed as a quoted string, so the quotes around end
    // appear with a backslash in front.
    const std::vector<Case> cases = {
        {"a rejected token",
         jsonResponse(401, R"({"errcode":"M_UNKNOWN_TOKEN","error":"Invalid access token"})", "application/json",
                      "Unauthorized"),
         "statusCode = 401"},
        {"an answer without an end token", jsonResponse(200, R"({"chunk":[],"start":"s1"})"), "key \\\"end\\\" not found"},
        {"an answer that is not JSON", jsonResponse(200, "<html>"), "DecodeFailure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // Log and transport are new for each case, so the request count below belongs to this case
        // alone.
        FakeTransport transport(&log);
        transport.answer(c.answer);
        const auto client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"example.org"}, transport.transport());

        // The call has to throw a ClientError, which the helper hands back for inspection.
        const matrixapi::ClientError error =
            matrixapi::testing::clientErrorOf([&] { runSmokeTest(client, kAuthorization); });

        EXPECT_NE(std::string(error.what()).find(c.inText), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("secret-token"), std::string::npos);
        // A single request even after a failure: the smoke test does not retry by itself.
        EXPECT_EQ(transport.sent().size(), 1u);
    }
}

}  // namespace
}  // namespace corvane::bot
