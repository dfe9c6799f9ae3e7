// The send of both message commands through a client with a short time-out, against the local
// HTTPS double: an answer that does not come in time leaves the message perhaps in the room.

#include "Corvane/SendMessageCommand.h"

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "Corvane/MatrixApi/CurlTransport.h"
#include "support/HomeserverDouble.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corvane::app {
namespace {

using matrixapi::testing::CapturedLog;
using matrixapi::testing::clientErrorOf;

const TransactionId kTxn{*parseUuid("5B2F0C1E-7A3D-4C8E-9F10-2D4B6A8C0E12")};

// The result line may wait for a socket's room as long as the client waits for the answer, the 45
// seconds that the README promises, and no less: a reader that reads late still gets the line.
TEST(SendMessageThroughTest, TheResultLineWaitsForASocketAsLongAsTheClientWaitsForTheAnswer) {
    EXPECT_EQ(messageCommandsWriteBound(), std::chrono::seconds(45));
}

TEST(SendMessageThroughTest, AnAnswerThatDoesNotComeInTimeSaysTheMessageMayHaveBeenSent) {
    e2e::TestCertificateAuthority ca;
    e2e::HomeserverDouble server{ca};
    // The double cuts the delay short when it stops, so the test waits only the time-out.
    e2e::ScriptedResponse late = e2e::ScriptedResponse::json(200, R"({"event_id":"$late"})");
    late.delay = std::chrono::seconds(30);
    server.otherwise([late](const e2e::RecordedRequest& request) {
        return e2e::originalMessageAnswer(request).value_or(late);
    });
    const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(
        HomeServer{server.homeServer()},
        matrixapi::detail::makeCurlTransportTrusting(matrixapi::RequestOptions{Seconds{1}}, ca.certificatePem()));
    const auth::AuthorizationModifier authorization{AccessToken{"syt_token"}};
    for (const bool isEdit : {false, true}) {
        SCOPED_TRACE(isEdit ? "edit-message" : "send-message");
        CapturedLog log;
        std::optional<bot::jobs::handlers::MessageEdit> edit;
        if (isEdit) edit = bot::jobs::handlers::MessageEdit{EventId{"$orig"}, "new", std::nullopt};
        const matrixapi::ClientError error = clientErrorOf([&] {
            sendMessageThrough(client, authorization, kTxn, ServerlessRoomId{"r"}, std::nullopt, std::nullopt, "hi",
                               edit, nullptr);
        });
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("ConnectionError \"Timeout was reached: ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(std::string(": the ") + (isEdit ? "edit" : "message") +
                                   " may have been sent; run again with --transaction-id "
                                   "5b2f0c1e-7a3d-4c8e-9f10-2d4b6a8c0e12 to send it at most once"))
            << text;
        EXPECT_EQ(log.all().find("Success!"), std::string::npos);
    }
    EXPECT_EQ(server.requests().back().method, "PUT");
}

}  // namespace
}  // namespace corvane::app
