// The send of both message commands through a client with a short time-out, against the local
// HTTPS double: an answer that does not come in time leaves the message perhaps in the room.

#include "Corvane/SendMessageCommand.h"

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "Corvane/MatrixApi/CurlTransport.h"
#include "support/FailureText.h"
#include "support/HomeserverDouble.h"
#include "support/InChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::app {
namespace {

using matrixapi::testing::CapturedLog;
using matrixapi::testing::clientErrorOf;

const TransactionId kTxn{*parseUuid("5B2F0C1E-7A3D-4C8E-9F10-2D4B6A8C0E12")};

// A result line that a socket never takes ends the command within its bound, with the words that
// keep the caller from sending the message again. Standard output is a Unix socket whose buffer is
// full and whose peer never reads; the bound is cut to a test's size. Run in a child of its own, as
// it takes standard output; a write that waits for ever is ended by the alarm, and fails the test.
TEST(SendMessageThroughTest, AResultLineThatASocketNeverTakesEndsTheCommandWithinItsBound) {
    const std::string text = corvane::testing::textFromChild([] {
        ::alarm(60);
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::string("socketpair failed");
        const std::string block(65536, 'f');
        while (::send(fds[1], block.data(), block.size(), MSG_DONTWAIT) > 0) {
        }
        if (::dup2(fds[1], STDOUT_FILENO) < 0) return std::string("dup2 failed");
        e2e::TestCertificateAuthority ca;
        e2e::HomeserverDouble server{ca};
        server.otherwise([](const e2e::RecordedRequest& request) {
            return e2e::originalMessageAnswer(request).value_or(
                e2e::ScriptedResponse::json(200, R"({"event_id":"$sent"})"));
        });
        const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(
            HomeServer{server.homeServer()},
            matrixapi::detail::makeCurlTransportTrusting(matrixapi::RequestOptions{Seconds{10}}, ca.certificatePem()));
        std::string failures;
        for (const bool isEdit : {false, true}) {
            std::optional<bot::jobs::handlers::MessageEdit> edit;
            if (isEdit) edit = bot::jobs::handlers::MessageEdit{EventId{"$orig"}, "new", std::nullopt};
            failures += corvane::testing::failureOf([&] {
                sendMessageThrough(client, auth::AuthorizationModifier{AccessToken{"syt_token"}}, kTxn,
                                   ServerlessRoomId{"r"}, std::nullopt, std::nullopt, "hi", edit, nullptr,
                                   std::chrono::milliseconds(200));
            }) + "\n";
        }
        return failures;
    });
    const std::string after = ", but its result could not be printed; do not send it again\n";
    EXPECT_EQ(text, "<stdout>: write: the reader took no more bytes within 200 milliseconds: the message was sent as "
                    "event $sent" + after +
                    "<stdout>: write: the reader took no more bytes within 200 milliseconds: the edit was sent as "
                    "event $sent" + after);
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
