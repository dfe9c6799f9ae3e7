// The libcurl transport against local HTTPS servers.

#include "Corvane/MatrixApi/CurlTransport.h"

#include "Corvane/Errors.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/HomeserverDouble.h"
#include "support/InChild.h"
#include "support/SilentServer.h"
#include "support/TracedChild.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <thread>

namespace corvane::matrixapi {
namespace {

using testing::clientErrorOf;
using testing::getCall;
using testing::jsonAccept;
using testing::loginLikeCall;

// The reach of a connection failure; a failure of another kind fails the test.
RequestReach reachOf(const ClientError& error) {
    const auto* connection = std::get_if<ConnectionError>(&error.kind());
    EXPECT_NE(connection, nullptr) << error.what();
    return connection ? connection->connectionErrorReach : RequestReach::maybeSent;
}

// A loopback TCP port with a socket bound to it: listening (connections complete, and nothing is
// ever read or answered on them) or not (a connection is refused).
class BoundPort {
public:
    explicit BoundPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && ::listen(fd_, 4) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port");
        port_ = ntohs(address.sin_port);
    }
    ~BoundPort() { ::close(fd_); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    HomeServer homeServer() const { return HomeServer{"127.0.0.1:" + std::to_string(port_)}; }

private:
    int fd_;
    int port_ = 0;
};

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

e2e::ScriptedResponse redirectTo(int status, const std::string& location) {
    e2e::ScriptedResponse redirect = e2e::ScriptedResponse::json(status, "{}");
    redirect.headers.emplace_back("Location", location);
    return redirect;
}

ClientCall<std::string> withBearer(ClientCall<std::string> call) {
    call.request.requestHeaders.emplace_back("Authorization", "Bearer tok");
    return call;
}

TEST_F(CurlTransportTest, ARedirectLeavingTheOriginIsRefusedWithNothingSentThere) {
    e2e::HomeserverDouble elsewhere{ca};
    elsewhere.on("POST", "/moved", e2e::ScriptedResponse::json(200, R"({"n":"moved"})"));
    elsewhere.on("GET", "/moved", e2e::ScriptedResponse::json(200, R"({"n":"moved"})"));
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> targets = {
        "https://localhost:" + std::to_string(elsewhere.port()) + "/moved",  // another port
        "https://127.0.0.1:" + port + "/moved",                              // another host name
        "http://localhost:" + port + "/moved",                               // plain HTTP
    };
    const MatrixApiClient client = clientFor(server);
    for (int status : {301, 302, 303, 307, 308}) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(std::to_string(status) + " to " + target);
            server.onCall("POST", "/_matrix/client/v3/login",
                          [&](const e2e::RecordedRequest&) { return redirectTo(status, target); });
            const std::size_t before = server.requests().size();
            const ClientError error =
                clientErrorOf([&] { matrixApiClientRunClientRedacted(client, withBearer(loginLikeCall())); });
            // The first request went out and was answered.
            EXPECT_EQ(reachOf(error), RequestReach::maybeSent) << error.what();
            EXPECT_EQ(server.requests().size(), before + 1);
        }
    }
    EXPECT_EQ(elsewhere.acceptedConnections(), 0u);
}

TEST_F(CurlTransportTest, ASameOriginRedirectKeepsMethodAndBodyOnlyWhereHttpSaysSo) {
    struct Case {
        std::string method;
        int status;
        std::string expectedMethod;
        bool bodyKept;
    };
    const std::vector<Case> cases = {
        {"POST", 307, "POST", true}, {"POST", 308, "POST", true}, {"POST", 301, "GET", false},
        {"POST", 302, "GET", false}, {"POST", 303, "GET", false}, {"PUT", 302, "PUT", true},
        {"PUT", 303, "GET", false},
    };
    for (const char* method : {"GET", "POST", "PUT"})
        server.on(method, "/moved", e2e::ScriptedResponse::json(200, R"({"n":"moved"})"));
    const MatrixApiClient client = clientFor(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        server.onCall(c.method, "/_matrix/client/v3/login",
                      [&](const e2e::RecordedRequest&) { return redirectTo(c.status, "/moved?from=login"); });
        ClientCall<std::string> call = withBearer(loginLikeCall());
        call.request.requestMethod = c.method;
        const std::size_t before = server.requests().size();
        EXPECT_EQ(matrixApiClientRunClient(client, call), "moved");
        const std::vector<e2e::RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        const e2e::RecordedRequest& followed = requests.back();
        EXPECT_EQ(followed.target, "/moved?from=login");
        EXPECT_EQ(followed.method, c.expectedMethod);
        EXPECT_EQ(followed.header("Authorization"), "Bearer tok");
        EXPECT_EQ(followed.body, c.bodyKept ? R"({"password":"hunter2","user":"bot"})" : "");
        EXPECT_EQ(followed.hasHeader("Content-Type"), c.bodyKept);
    }
}

TEST_F(CurlTransportTest, RedirectsEndAfterTen) {
    server.on("GET", "/_matrix/client/v3/events", redirectTo(302, "/_matrix/client/v3/events"));
    const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(clientFor(server), getCall()); });
    EXPECT_TRUE(std::holds_alternative<ConnectionError>(error.kind())) << error.what();
    EXPECT_EQ(server.requests().size(), 11u);
}

// Only what the request log shows goes out, besides the framing of HTTP itself.
TEST_F(CurlTransportTest, EveryHeaderSentIsOneTheRequestLogShows) {
    server.on("POST", "/_matrix/client/v3/login", e2e::ScriptedResponse::json(200, R"({"n":"a"})"));
    const MatrixApiClient client = clientFor(server);
    const ClientCall<std::string> call = withBearer(loginLikeCall());
    EXPECT_EQ(matrixApiClientRunClient(client, call), "a");

    std::vector<std::string> logged;
    for (const Header& header : buildTransportRequest(client.baseUrl, call.request).requestHeaders)
        logged.push_back(header.first);
    logged.push_back("Host");
    logged.push_back("Content-Length");
    std::vector<std::string> sent;
    const std::vector<e2e::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& header : requests[0].headers) sent.push_back(header.first);
    std::sort(logged.begin(), logged.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, logged);
}

TEST_F(CurlTransportTest, UntrustedCertificateIsAConnectionErrorThatSentNothing) {
    server.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
    e2e::TestCertificateAuthority stranger("another test CA");
    const MatrixApiClient trustingStranger = newMatrixApiClientWithTransport(
        HomeServer{server.homeServer()}, detail::makeCurlTransportTrusting({}, stranger.certificatePem()));
    const MatrixApiClient systemStore = newMatrixApiClient({}, HomeServer{server.homeServer()});
    for (const MatrixApiClient* client : {&trustingStranger, &systemStore}) {
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(*client, getCall()); });
        EXPECT_EQ(reachOf(error), RequestReach::notSent) << error.what();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlTransportTest, ZeroTimeoutTimesOutWithoutConnecting) {
    for (std::int64_t seconds : {0, -5}) {
        const ClientError error =
            clientErrorOf([&] { matrixApiClientRunClient(clientFor(server, RequestOptions{Seconds{seconds}}), getCall()); });
        EXPECT_EQ(reachOf(error), RequestReach::notSent) << error.what();
    }
    EXPECT_EQ(server.acceptedConnections(), 0u);
}

// Before the TLS handshake is done no byte of the request can go out, so a caller may say that
// nothing was sent; it must never say so of a request that was.
TEST_F(CurlTransportTest, AFailureBeforeTheHandshakeIsDoneSentNothing) {
    const BoundPort refusing(false);
    const BoundPort silent(true);  // takes the connection, never answers the handshake
    for (const auto& [name, homeServer] : std::vector<std::pair<std::string, HomeServer>>{
             {"nothing listening", refusing.homeServer()},
             {"a handshake never answered", silent.homeServer()},
             {"no such host", HomeServer{"corvane-test.invalid"}},
         }) {
        SCOPED_TRACE(name);
        const MatrixApiClient client = newMatrixApiClientWithTransport(
            homeServer, detail::makeCurlTransportTrusting(RequestOptions{Seconds{1}}, ca.certificatePem()));
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, loginLikeCall()); });
        EXPECT_EQ(reachOf(error), RequestReach::notSent) << error.what();
    }
}

// Waits until this process's TCP socket at localPort has seen its peer close (a connection
// libcurl keeps); fails the test when it has not within 10 seconds.
void waitUntilPeerHasClosed(int localPort) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != localPort)
            continue;
        pollfd hangUp{fd, POLLRDHUP, 0};
        ASSERT_EQ(::poll(&hangUp, 1, 10000), 1) << "the peer never closed";
        return;
    }
    FAIL() << "no socket at port " << localPort;
}

// After a call that kept its connection, a failure says that nothing was sent only where no
// connection took the request: the kept one had closed (by the server's word, or dropped) and the
// one made in its place failed at the handshake. A request that a kept connection took before it
// died may have been read, however the new connection libcurl sends it again on then fails.
TEST_F(CurlTransportTest, AfterAKeptConnectionAFailureSentNothingOnlyWhereNoConnectionTookTheRequest) {
    struct Case {
        std::string name;
        std::function<void(e2e::HomeserverDouble&)> script;    // before the first call
        std::function<void(e2e::HomeserverDouble&)> meanwhile;  // between the two calls
        RequestReach reach;
        std::size_t requests;  // that the double read, the first call's included
    };
    e2e::ScriptedResponse dropped;
    dropped.dropConnection = true;
    const std::vector<Case> cases = {
        {"closed after its answer, the next handshake refused",
         [](e2e::HomeserverDouble& s) { s.keepConnectionsFor(1); },
         [](e2e::HomeserverDouble& s) { s.refuseHandshakes(); }, RequestReach::notSent, 1},
        {"dropped while kept, the next handshake refused", [](e2e::HomeserverDouble&) {},
         [](e2e::HomeserverDouble& s) {
             s.refuseHandshakes();
             const int port = s.requests().front().remotePort;
             s.dropConnection(port);
             waitUntilPeerHasClosed(port);
         },
         RequestReach::notSent, 1},
        {"dropped once it took the request, the handshake of the resend refused",
         [&](e2e::HomeserverDouble& s) {
             s.onCall("POST", "/_matrix/client/v3/login", [&s, dropped](const e2e::RecordedRequest&) {
                 s.refuseHandshakes();
                 return dropped;
             });
         },
         [](e2e::HomeserverDouble&) {}, RequestReach::maybeSent, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::HomeserverDouble target{ca};
        target.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
        c.script(target);
        const MatrixApiClient client = clientFor(target);
        EXPECT_EQ(matrixApiClientRunClient(client, getCall()), "b");
        c.meanwhile(target);
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, loginLikeCall()); });
        EXPECT_EQ(reachOf(error), c.reach) << error.what();
        EXPECT_EQ(target.requests().size(), c.requests);
        EXPECT_EQ(target.acceptedConnections(), 2u);
    }
}

TEST_F(CurlTransportTest, AnAnswerThatComesTooLateMayFollowARequestActedOn) {
    e2e::ScriptedResponse slow = e2e::ScriptedResponse::json(200, R"({"n":"late"})");
    slow.delay = std::chrono::seconds(5);
    server.on("GET", "/_matrix/client/v3/events", slow);
    server.on("POST", "/_matrix/client/v3/login", e2e::ScriptedResponse::json(200, R"({"n":"a"})"));
    {
        SCOPED_TRACE("a new connection");
        const ClientError error =
            clientErrorOf([&] { matrixApiClientRunClient(clientFor(server, RequestOptions{Seconds{1}}), getCall()); });
        EXPECT_EQ(reachOf(error), RequestReach::maybeSent) << error.what();
    }
    {
        SCOPED_TRACE("a connection reused");
        const MatrixApiClient client = clientFor(server, RequestOptions{Seconds{1}});
        const std::size_t before = server.acceptedConnections();
        EXPECT_EQ(matrixApiClientRunClient(client, loginLikeCall()), "a");
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, getCall()); });
        EXPECT_EQ(reachOf(error), RequestReach::maybeSent) << error.what();
        EXPECT_EQ(server.acceptedConnections(), before + 1);
    }
}

// A signal watch asks whether the request under way has gone out: one that went out, and was
// answered, is no sign that the next one has while its TLS handshake waits.
TEST_F(CurlTransportTest, EachRequestIsFoundGoneOutOnItsOwn) {
    server.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
    e2e::SilentServer silent;
    // Answered once first, so that the double's threads are idle when the process forks: one that
    // allocates meanwhile leaves the allocator's lock held in the child for good (AddressSanitizer's
    // too).
    matrixApiClientRunClient(clientFor(server), getCall());
    const std::string found = corvane::testing::textFromChildWithin(std::chrono::seconds(30), [&] {
        matrixApiClientRunClient(clientFor(server), getCall());
        std::string told = requestWentOutElseHold() ? "answered: gone out" : "answered: held";
        std::thread([&] {
            const MatrixApiClient client = newMatrixApiClientWithTransport(
                HomeServer{silent.homeServer()}, detail::makeCurlTransportTrusting({}, ca.certificatePem()));
            matrixApiClientRunClient(client, getCall());
        }).detach();
        if (!silent.waitForHello(std::chrono::seconds(10))) return told + ", no handshake";
        return told + (requestWentOutElseHold() ? ", in the handshake: gone out" : ", in the handshake: held");
    });
    EXPECT_EQ(found, "answered: gone out, in the handshake: held");
}

// Once a signal watch has found the request under way unsent, none goes out: the thread about to
// send one, its connection made, waits there for ever while the process ends, and the homeserver
// sees a connection and no request.
TEST_F(CurlTransportTest, ARequestFoundUnsentByASignalWatchNeverGoesOut) {
    server.on("GET", "/_matrix/client/v3/events", e2e::ScriptedResponse::json(200, R"({"n":"b"})"));
    const MatrixApiClient client = clientFor(server);
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
        [&] {
            forgetLastRequest();  // a request an earlier test sent from this process is no sign
            if (requestWentOutElseHold()) return 2;
            matrixApiClientRunClient(client, getCall());
            return 0;
        },
        0,
        [](const corvane::testing::CallStop& stop) {
            return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && stop.call.entry.nr == SYS_pause;
        },
        [](pid_t child) { ::kill(child, SIGKILL); });
    EXPECT_TRUE(run.signalled) << "the request went on, status " << run.waitStatus;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.acceptedConnections(), 1u);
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
