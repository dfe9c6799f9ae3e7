// Self-tests of the homeserver double: what the end-to-end tests rely on it for.

#include "support/HomeserverDouble.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

namespace corvane::e2e {
namespace {

// Gives each test a fresh double, with its own CA, port and empty record, and a directory for the
// CA file, which httplib's client takes as a path.
class HomeserverDoubleTest : public ::testing::Test {
protected:
    HomeserverDouble server;
    TempDir dir{"corvane-double-test"};

    // A client that trusts only the double's test CA.
    std::unique_ptr<httplib::SSLClient> trustingClient() {
        // The name has to be one the certificate covers, because verification checks the host name
        // as well as the CA.
        auto client = std::make_unique<httplib::SSLClient>("localhost", server.port());
        client->set_ca_cert_path(dir.write("ca.pem", server.caCertificatePem()).string());
        client->enable_server_certificate_verification(true);
        // Without this httplib's client closes the connection after each request, and the test
        // that expects one connection for two requests would fail.
        client->set_keep_alive(true);
        client->set_read_timeout(5, 0);
        return client;
    }
};

TEST_F(HomeserverDoubleTest, AnswersScriptedRoutesAndRecordsRequestsAndConnections) {
    ScriptedResponse answer = ScriptedResponse::json(200, R"({"ok":true})");
    answer.headers = {{"X-Extra", "1"}};
    server.on("POST", "/_matrix/client/v3/login", answer);
    server.on("GET", "/_matrix/client/v3/events", ScriptedResponse::json(200, "{}"));

    auto client = trustingClient();
    auto login = client->Post("/_matrix/client/v3/login", httplib::Headers{{"X-Probe", "a b"}}, R"({"user":"u"})",
                              "application/json;charset=utf-8");
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(login->body, R"({"ok":true})");
    EXPECT_EQ(login->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(login->get_header_value("X-Extra"), "1");
    // The route was scripted without a query; only the path takes part in the lookup.
    auto events = client->Get("/_matrix/client/v3/events?from=s%2F1&timeout=1000");
    ASSERT_TRUE(events) << httplib::to_string(events.error());
    EXPECT_EQ(events->status, 200);

    auto requests = server.requests();
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/_matrix/client/v3/login");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].body, R"({"user":"u"})");
    // Sent as "X-Probe": the lookup ignores case.
    EXPECT_EQ(requests[0].header("x-probe"), "a b");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json;charset=utf-8");
    // httplib adds this to the headers on the server's side, and the double must leave it out of
    // the record.
    EXPECT_FALSE(requests[0].hasHeader("REMOTE_ADDR"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/_matrix/client/v3/events");
    EXPECT_EQ(requests[1].query, "from=s%2F1&timeout=1000");  // percent-encoding kept as sent
    EXPECT_EQ(requests[1].target, "/_matrix/client/v3/events?from=s%2F1&timeout=1000");

    // Both requests came on one kept-alive connection.
    EXPECT_EQ(server.acceptedConnections(), 1u);
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
}

TEST_F(HomeserverDoubleTest, QueuedAnswersRepeatTheLastAndUnscriptedRoutesGet404) {
    server.on("GET", "/a", ScriptedResponse::matrixError(500, "M_UNKNOWN", "first"));
    ScriptedResponse bare = ScriptedResponse::json(201, "");
    // With the body empty as well, the answer goes out without a Content-Type header, which is
    // checked below.
    bare.contentType.clear();
    server.on("GET", "/a", bare);
    server.onCall("PUT", "/b", [](const RecordedRequest& request) {
        return ScriptedResponse::json(200, "{\"echo\":\"" + request.body + "\"}");
    });

    auto client = trustingClient();
    auto first = client->Get("/a");
    auto second = client->Get("/a");
    // The queue holds two answers, so this third request shows that the last one, the 201,
    // repeats.
    auto third = client->Get("/a");
    auto echoed = client->Put("/b", "x", "text/plain");
    auto unscripted = client->Get("/nowhere");
    // The path is scripted for GET only; the method is part of the route's key, so this gets the
    // 404.
    auto otherMethod = client->Delete("/a");
    // All six results are checked before any is dereferenced below. Pointers are used because a
    // Result cannot be copied.
    for (auto* result : {&first, &second, &third, &echoed, &unscripted, &otherMethod}) {
        ASSERT_TRUE(*result) << httplib::to_string(result->error());
    }
    EXPECT_EQ(first->status, 500);
    EXPECT_EQ(first->body, R"({"errcode":"M_UNKNOWN","error":"first"})");
    EXPECT_EQ(second->status, 201);
    EXPECT_EQ(second->body, "");
    EXPECT_FALSE(second->has_header("Content-Type"));
    EXPECT_EQ(third->status, 201);
    EXPECT_EQ(echoed->body, R"({"echo":"x"})");
    EXPECT_EQ(unscripted->status, 404);
    EXPECT_EQ(unscripted->body, R"({"errcode":"M_UNRECOGNIZED","error":"Unrecognized request"})");
    EXPECT_EQ(otherMethod->status, 404);
    // Requests that got the 404 are recorded like the others.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(HomeserverDoubleTest, AClientWithoutTheTestCaFailsTheHandshakeButTheConnectionIsCounted) {
    server.on("GET", "/a", ScriptedResponse::json(200, "{}"));
    httplib::SSLClient client("localhost", server.port());
    client.enable_server_certificate_verification(true);  // the system store only
    auto result = client.Get("/a");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
    // The connection is counted when it is queued for the pool, before the handshake that the
    // client breaks off; no request follows, so the record stays empty.
    EXPECT_EQ(server.acceptedConnections(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HomeserverDoubleTest, CertificateCoversTheLoopbackAddressAndCasDiffer) {
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(dir.write("ca.pem", server.caCertificatePem()).string());
    client.enable_server_certificate_verification(true);
    auto result = client.Get("/x");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    // Nothing is scripted, but even a 404 shows that the handshake passed.
    EXPECT_EQ(result->status, 404);

    HomeserverDouble other;
    // Both doubles are alive at this point, so they cannot share a port.
    EXPECT_NE(other.port(), server.port());
    EXPECT_NE(other.caCertificatePem(), server.caCertificatePem());
}

TEST_F(HomeserverDoubleTest, ADelayedAnswerOutlastsAShortClientTimeoutAndIsCutShortOnStop) {
    // Held by pointer so that the double can be destroyed within the test, while its answer is
    // still held back.
    auto slow = std::make_unique<HomeserverDouble>();
    ScriptedResponse late = ScriptedResponse::json(200, "{}");
    late.delay = std::chrono::seconds(60);
    slow->on("GET", "/slow", late);
    httplib::SSLClient client("localhost", slow->port());
    client.set_ca_cert_path(dir.write("slow-ca.pem", slow->caCertificatePem()).string());
    client.enable_server_certificate_verification(true);
    // 300000 microseconds, or 0.3 seconds, runs out long before the 60-second delay.
    client.set_read_timeout(0, 300000);
    auto result = client.Get("/slow");
    EXPECT_FALSE(result);
    // A read error, not a connection or TLS one: the request went out and only the answer is
    // missing.
    EXPECT_EQ(result.error(), httplib::Error::Read);
    // The request is recorded before the delay begins, so it is found although the client has
    // given up.
    EXPECT_TRUE(slow->waitForRequests(1, std::chrono::seconds(5)));
    slow.reset();  // must not wait out the 60 seconds
}

}  // namespace
}  // namespace corvane::e2e
