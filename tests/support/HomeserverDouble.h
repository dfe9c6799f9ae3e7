#pragma once
// A local HTTPS server that stands in for a Matrix homeserver in end-to-end tests. It listens
// on 127.0.0.1 at a free port with a certificate for "localhost" and "127.0.0.1" signed by a
// throwaway test CA, answers only what a test has scripted (404 with a Matrix error body
// otherwise), and records every request and every accepted connection.

#include "support/TestTls.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::e2e {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // the request target as sent: path and query, percent-encoding kept
    std::string path;    // the target up to "?"
    std::string query;   // the target after "?", without it; empty when there is none
    HeaderList headers;  // names as sent; sorted by name without regard to case, not in wire order
    std::string body;
    std::string remoteAddress;
    int remotePort = -1;  // with remoteAddress, tells the connection the request came on

    bool hasHeader(const std::string& name) const;  // name compared without regard to case
    std::string header(const std::string& name) const;  // first value, or empty
};

struct ScriptedResponse {
    int status = 200;
    std::string body;
    // cpp-httplib always labels a non-empty body: "text/plain" when this is empty. Only an
    // empty body goes without a Content-Type header.
    std::string contentType = "application/json";
    HeaderList headers;
    std::chrono::milliseconds delay{0};  // waited before anything of the answer is sent
    // No answer at all: the connection is shut once the request is read, as a kept connection
    // that a proxy or the network drops.
    bool dropConnection = false;

    static ScriptedResponse json(int status, std::string body);
    // A Matrix error answer: {"errcode":…,"error":…}.
    static ScriptedResponse matrixError(int status, const std::string& errcode, const std::string& error);
};

using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;

// Room events as Synapse 1.67 gives them to GET /_matrix/client/v3/rooms/{roomId}/event/{eventId}:
// the client format, with the sender again as "user_id" and "age" (and "redacted_because")
// copied out of "unsigned".
struct SynapseEvent {
    std::string eventId;
    std::string roomId;
    std::string type = "m.room.message";
    std::string content = R"({"body":"hello","msgtype":"m.text"})";  // JSON text
    std::optional<std::string> stateKey;
    std::string sender = "@bot:hs.example";
    // JSON members added to "unsigned" after "age" ("m.relations" of an edited message), or "".
    std::string unsignedMembers;
    // The redaction event's JSON text, for a deleted event (whose content is then "{}").
    std::optional<std::string> redactedBecause;
};

// The answer's body: every key above, "origin_server_ts" and "age" fixed.
std::string synapseEventJson(const SynapseEvent& event);

// The room ID and event ID of an event path ("/_matrix/client/v3/rooms/R/event/E", each
// percent-decoded), or nullopt for any other path.
std::optional<std::pair<std::string, std::string>> eventPathIds(const std::string& path);

// For a GET of an event path, Synapse's answer with a plain text message of that room and ID
// that nobody edited or deleted; nullopt for any other request.
std::optional<ScriptedResponse> originalMessageAnswer(const RecordedRequest& request);

class HomeserverDouble {
public:
    // With a CA of its own.
    HomeserverDouble();
    // With a certificate signed by `ca`.
    explicit HomeserverDouble(const TestCertificateAuthority& ca);
    ~HomeserverDouble();  // stops the server; a scripted delay still running is cut short
    HomeserverDouble(const HomeserverDouble&) = delete;
    HomeserverDouble& operator=(const HomeserverDouble&) = delete;

    int port() const;
    std::string homeServer() const;  // "localhost:PORT", the homeserver text of an MXID
    std::string baseUrl() const;     // "https://localhost:PORT"
    // The CA that signed the server certificate; a client must trust it to connect.
    const std::string& caCertificatePem() const;

    // Lets a connection carry up to `requests` requests before the double closes it (5 unless
    // set, cpp-httplib's default); a homeserver behind a usual proxy keeps one for hundreds.
    void keepConnectionsFor(std::size_t requests);

    // From now on every TLS handshake fails (a ClientHello is answered with a handshake_failure
    // alert), so that nothing is sent on a connection made after this; safe from a responder.
    void refuseHandshakes();
    // Shuts the connection whose peer is at remotePort (RecordedRequest::remotePort) both ways, as
    // a network that drops a kept connection does.
    void dropConnection(int remotePort);

    // Answers for `method` and the exact path (without query): each request takes the next
    // queued answer; the last one repeats.
    void on(const std::string& method, const std::string& path, ScriptedResponse response);
    // Computes the answer for each request; replaces what was scripted for the route before.
    void onCall(const std::string& method, const std::string& path, Responder responder);
    // Computes the answer for every request that no route matches (in place of the 404), for
    // paths a test cannot know in advance.
    void otherwise(Responder responder);

    std::vector<RecordedRequest> requests() const;  // in the order they arrived
    std::size_t acceptedConnections() const;        // TCP connections accepted, TLS failures included
    // Waits until at least `count` requests arrived; false when `timeout` passed first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::e2e
