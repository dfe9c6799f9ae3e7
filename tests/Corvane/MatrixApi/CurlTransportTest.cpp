// The libcurl transport against local HTTPS servers.

#include "Corvane/MatrixApi/CurlTransport.h"

#include "Corvane/Errors.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/HomeserverDouble.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::matrixapi {
namespace {

using testing::clientErrorOf;
using testing::getCall;
using testing::jsonAccept;
using testing::loginLikeCall;

// ---- The libcurl transport against a local HTTPS server --------------------------------------

class CurlTransportTest : public ::testing::Test {
protected:
    MatrixApiClient clientFor(const e2e::HomeserverDouble& target, RequestOptions options = {}) {
        return newMatrixApiClientWithTransport(HomeServer{target.homeServer()},
                                               detail::makeCurlTransportTrusting(options, ca.certificatePem()));
    }

    e2e::TestCertificateAuthority ca;
    e2e::HomeserverDouble server{ca};
};

TEST_F(CurlTransportTest, ConsecutiveCallsReuseOneConnection) {
    server.on("POST", "/_matrix/client/v3/login", e2e::ScriptedResponse::json(200, R"({"n":"a"})"));
    server.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
    const MatrixApiClient client = clientFor(server);
    ClientCall<std::string> get = getCall({{"from", "s72/5"}});
    get.request.requestHeaders.emplace_back("Authorization", "Bearer tok");

    EXPECT_EQ(matrixApiClientRunClientRedacted(client, loginLikeCall()), "a");
    EXPECT_EQ(matrixApiClientRunClient(client, get), "b");

    EXPECT_EQ(server.acceptedConnections(), 1u);
    const std::vector<e2e::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);

    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"password":"hunter2","user":"bot"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(requests[0].header("Accept"), jsonAccept);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_FALSE(requests[0].hasHeader("Expect"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/_matrix/client/v3/events?from=s72%2F5");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
    EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
}

TEST_F(CurlTransportTest, ConcurrentCallsFromTwoThreads) {
    server.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
    const MatrixApiClient client = clientFor(server);
    auto run = [&] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(matrixApiClientRunClient(client, getCall()), "b");
    };
    std::thread other(run);
    run();
    other.join();
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(CurlTransportTest, AuthorizationNeverFollowsARedirectToAnotherHost) {
    e2e::HomeserverDouble elsewhere{ca};
    elsewhere.on("GET", "/moved", e2e::ScriptedResponse::json(200, R"({"n":"moved"})"));
    e2e::ScriptedResponse redirect = e2e::ScriptedResponse::json(307, "{}");
    redirect.headers.emplace_back("Location", "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/moved");
    server.on("GET", "/_matrix/client/v3/events", redirect);

    ClientCall<std::string> get = getCall();
    get.request.requestHeaders.emplace_back("Authorization", "Bearer tok");
    EXPECT_EQ(matrixApiClientRunClient(clientFor(server), get), "moved");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].hasHeader("Authorization"));
}

TEST_F(CurlTransportTest, RedirectsAreFollowedToHttpsOnly) {
    e2e::ScriptedResponse redirect = e2e::ScriptedResponse::json(302, "{}");
    redirect.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/plain");
    server.on("GET", "/_matrix/client/v3/events", redirect);
    const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(clientFor(server), getCall()); });
    EXPECT_TRUE(std::holds_alternative<ConnectionError>(error.kind())) << error.what();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CurlTransportTest, UntrustedCertificateIsAConnectionError) {
    server.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
    e2e::TestCertificateAuthority stranger("another test CA");
    const MatrixApiClient trustingStranger = newMatrixApiClientWithTransport(
        HomeServer{server.homeServer()}, detail::makeCurlTransportTrusting({}, stranger.certificatePem()));
    const MatrixApiClient systemStore = newMatrixApiClient({}, HomeServer{server.homeServer()});
    for (const MatrixApiClient* client : {&trustingStranger, &systemStore}) {
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(*client, getCall()); });
        EXPECT_TRUE(std::holds_alternative<ConnectionError>(error.kind())) << error.what();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlTransportTest, ZeroTimeoutTimesOutWithoutConnecting) {
    for (std::int64_t seconds : {0, -5}) {
        const ClientError error =
            clientErrorOf([&] { matrixApiClientRunClient(clientFor(server, RequestOptions{Seconds{seconds}}), getCall()); });
        EXPECT_TRUE(std::holds_alternative<ConnectionError>(error.kind())) << error.what();
    }
    EXPECT_EQ(server.acceptedConnections(), 0u);
}

TEST_F(CurlTransportTest, SlowAnswerTimesOut) {
    e2e::ScriptedResponse slow = e2e::ScriptedResponse::json(200, R"({"n":"late"})");
    slow.delay = std::chrono::seconds(5);
    server.on("GET", "/_matrix/client/v3/events", slow);
    const ClientError error =
        clientErrorOf([&] { matrixApiClientRunClient(clientFor(server, RequestOptions{Seconds{1}}), getCall()); });
    EXPECT_TRUE(std::holds_alternative<ConnectionError>(error.kind())) << error.what();
}

TEST_F(CurlTransportTest, StopTokenAbortsARunningRequest) {
    e2e::ScriptedResponse slow = e2e::ScriptedResponse::json(200, R"({"n":"late"})");
    slow.delay = std::chrono::seconds(30);
    server.on("GET", "/_matrix/client/v3/events", slow);
    const MatrixApiClient client = clientFor(server);
    std::stop_source source;
    std::thread stopper([&] {
        server.waitForRequests(1, std::chrono::seconds(20));
        source.request_stop();
    });
    {
        StopTokenScope scope(source.get_token());
        EXPECT_THROW(matrixApiClientRunClientEither(client, getCall()), Cancelled);
    }
    stopper.join();
}

}  // namespace
}  // namespace corvane::matrixapi
