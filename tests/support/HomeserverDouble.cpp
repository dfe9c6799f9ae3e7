/*
 * Runs an HTTPS server on a thread of its own and answers from a table keyed by method and path. A
 * request is recorded first and waiters are woken; then its answer is looked up, perhaps held
 * back, and sent. One mutex guards the routes, the fallback, the record and the stopping flag,
 * while atomics carry the connection count and the handshake refusal. Helpers build Synapse-style
 * event JSON and take the IDs out of event paths.
 */
#include "support/HomeserverDouble.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <strings.h>
#include <thread>

namespace corvane::e2e {

namespace {

// Comparing the sizes first keeps strncasecmp within both names and stops a mere prefix from
// matching.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Escapes quotes and backslashes only. Control characters such as a newline pass through
// unchanged, so the text must hold none if the result is to be valid JSON.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie within the text. For "a%4" i is 1 and 3 >= 3, so it is rejected;
        // for "a%41" 3 >= 4 is false and the result is "aA".
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string hex(text.substr(i + 1, 2));
        // Checked before stoi, which would take a sign or a blank ("+1") and throw on text without
        // digits.
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
    }
    return out;
}

// httplib's pool, counting every connection that the listener hands over.
class CountingPool : public httplib::ThreadPool {
public:
    CountingPool(std::size_t threads, std::atomic<std::size_t>& counter)
        : httplib::ThreadPool(threads), counter_(counter) {}
    void enqueue(std::function<void()> fn) override {
        // Runs when the connection is queued, before a pool thread starts the TLS handshake, so a
        // connection whose handshake fails is counted too.
        ++counter_;
        httplib::ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<std::size_t>& counter_;
};

// What one method and path answers with. on() leaves no responder and at least one answer, which
// answerFor needs for front(); onCall() leaves no answers, so its responder must not be empty.
struct Route {
    std::deque<ScriptedResponse> answers;
    Responder responder;
};

// Loads the PEM identity into the server's TLS context.
bool setUpTls(SSL_CTX& ctx, const TlsIdentity& identity) {
    // The BIOs read the PEM text in place without copying it, so identity has to outlive them.
    BIO* certBio = BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(), static_cast<int>(identity.privateKeyPem.size()));
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1 &&
              SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
    // The context holds references of its own to the certificate and key, so these are released on
    // success and failure alike; the free functions accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return ok;
}

}  // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return sameNameIgnoringCase(h.first, name); });
}

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (sameNameIgnoringCase(key, name)) return value;
    }
    return {};
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::matrixError(int status, const std::string& errcode, const std::string& error) {
    return json(status, "{\"errcode\":" + jsonString(errcode) + ",\"error\":" + jsonString(error) + "}");
}

std::string synapseEventJson(const SynapseEvent& event) {
    // Used for both "age" members, so that the copy at the top level agrees with the one in
    // "unsigned".
    const std::string age = "4061";
    std::string unsignedObject = "{\"age\":" + age;
    // Inserted as raw JSON after a comma, so the text must not begin or end with one.
    if (!event.unsignedMembers.empty()) unsignedObject += "," + event.unsignedMembers;
    if (event.redactedBecause) unsignedObject += ",\"redacted_because\":" + *event.redactedBecause;
    unsignedObject += "}";
    // The content and the redaction event go in as raw JSON text, while the IDs, sender, type and
    // state key are quoted and escaped here.
    std::string out = "{\"content\":" + event.content + ",\"event_id\":" + jsonString(event.eventId) +
                      ",\"origin_server_ts\":1690000000000,\"room_id\":" + jsonString(event.roomId) +
                      ",\"sender\":" + jsonString(event.sender);
    if (event.stateKey) out += ",\"state_key\":" + jsonString(*event.stateKey);
    out += ",\"type\":" + jsonString(event.type) + ",\"unsigned\":" + unsignedObject +
           ",\"user_id\":" + jsonString(event.sender) + ",\"age\":" + age;
    if (event.redactedBecause) out += ",\"redacted_because\":" + *event.redactedBecause;
    return out + "}";
}

// For example "/_matrix/client/v3/rooms/!r%3Ahs/event/$e" gives the pair "!r:hs" and "$e".
std::optional<std::pair<std::string, std::string>> eventPathIds(const std::string& path) {
    constexpr std::string_view prefix = "/_matrix/client/v3/rooms/";
    constexpr std::string_view middle = "/event/";
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    const std::size_t at = rest.find(middle);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view room = rest.substr(0, at);
    const std::string_view event = rest.substr(at + middle.size());
    // Slashes are looked for before decoding: a raw one means a longer, different path, while
    // "%2F" is part of an ID and is let through.
    if (room.empty() || event.empty() || room.find('/') != std::string_view::npos ||
        event.find('/') != std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> roomId = percentDecoded(room);
    std::optional<std::string> eventId = percentDecoded(event);
    if (!roomId || !eventId) return std::nullopt;
    return std::pair(std::move(*roomId), std::move(*eventId));
}

std::optional<ScriptedResponse> originalMessageAnswer(const RecordedRequest& request) {
    if (request.method != "GET") return std::nullopt;
    const auto ids = eventPathIds(request.path);
    if (!ids) return std::nullopt;
    // Members not set here keep their defaults, which describe a plain text message without a
    // state key or a redaction.
    SynapseEvent event;
    event.roomId = ids->first;
    event.eventId = ids->second;
    return ScriptedResponse::json(200, synapseEventJson(event));
}

// The server's callbacks and the listener thread hold this object's address, so it must stay in
// place until the listener has been joined.
struct HomeserverDouble::Impl {
    std::string caPem;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    int port = -1;
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> refusingHandshakes{false};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request arrived, or the server is stopping
    std::map<std::pair<std::string, std::string>, Route> routes;
    Responder fallback;
    std::vector<RecordedRequest> requests;
    bool stopping = false;

    void start(const TestCertificateAuthority& ca);
    void handle(const httplib::Request& req, httplib::Response& res);
    ScriptedResponse answerFor(const RecordedRequest& request);
};

namespace {

// The port of a socket's address, local or the peer's; -1 when it has none.
int portOf(int fd, bool peer) {
    // A descriptor that is not a socket, or has no peer, makes the call fail and gives -1. That
    // lets shutDownConnection try every open descriptor without sorting them first.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (got != 0 || address.ss_family != AF_INET) return -1;
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// Shuts the accepted connection on the double's port whose peer is at remotePort, both ways.
void shutDownConnection(int port, int remotePort) {
    // Finds the connection by its two ports. With the double on 40000 and a client on 50001, the
    // accepted socket has 40000 as its local port and 50001 as its peer's. A client socket in the
    // same process has them the other way round and is left alone.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        // Shut down but not closed: httplib still owns the descriptor and closes it itself, and
        // closing it here could let the number be reused under it.
        if (portOf(fd, false) == port && portOf(fd, true) == remotePort) ::shutdown(fd, SHUT_RDWR);
    }
}

// A ClientHello callback that fails the handshake with a handshake_failure alert while the flag
// at arg is set.
int refuseWhenAsked(SSL*, int* alert, void* arg) {
    // Read anew for each handshake, so setting the flag affects later connections and leaves
    // established ones working.
    if (!static_cast<std::atomic<bool>*>(arg)->load()) return SSL_CLIENT_HELLO_SUCCESS;
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_CLIENT_HELLO_ERROR;
}

}  // namespace

// Brings the server up in a fixed order: certificate, TLS context, settings and handlers, port,
// listener thread. When it returns, the port is known and the accept loop is running.
void HomeserverDouble::Impl::start(const TestCertificateAuthority& ca) {
    caPem = ca.certificatePem();
    TlsIdentity identity = ca.issueServerCertificate({"localhost"}, {"127.0.0.1"});
    server = std::make_unique<httplib::SSLServer>([this, identity](SSL_CTX& ctx) {
        if (!setUpTls(ctx, identity)) return false;
        // The context keeps the address of the flag, not its value, which is how
        // refuseHandshakes() takes effect later.
        SSL_CTX_set_client_hello_cb(&ctx, refuseWhenAsked, &refusingHandshakes);
        return true;
    });
    if (!server->is_valid()) throw std::runtime_error("homeserver double: TLS set-up failed");
    // Enough for a table of answers held back, each of which holds a thread until the double stops.
    server->new_task_queue = [this] { return new CountingPool(16, connections); };
    // Without it the answer's header and body wait on each other's delayed acknowledgement,
    // which adds tens of milliseconds to every request and hides what the client itself costs.
    server->set_tcp_nodelay(true);
    // An idle kept connection occupies a pool thread until this many seconds have passed.
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(5);
    server->set_write_timeout(5);
    // Each pattern matches any path, so httplib does no routing of its own; answerFor picks the
    // answer by method and path.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    // Binding before the thread starts means port is set before a handler can read it, as handle
    // does to drop a connection.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("homeserver double: cannot bind 127.0.0.1");
    listener = std::thread([this] { server->listen_after_bind(); });
    // Stopping before the accept loop runs would leave it running; wait until it does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("homeserver double: the listener did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Picks the answer under the lock but calls a responder only after copying it and unlocking. A
// responder may therefore call on(), onCall() or requests(), which take the same mutex, and may
// even replace its own route while it runs.
ScriptedResponse HomeserverDouble::Impl::answerFor(const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    auto it = routes.find({request.method, request.path});
    if (it == routes.end()) {
        if (!fallback) return ScriptedResponse::matrixError(404, "M_UNRECOGNIZED", "Unrecognized request");
        Responder responder = fallback;
        lock.unlock();
        return responder(request);
    }
    Route& route = it->second;
    if (route.responder) {
        Responder responder = route.responder;
        lock.unlock();
        return responder(request);
    }
    ScriptedResponse answer = route.answers.front();
    // The last answer stays in the queue, so front() always has one: with A and B queued, three
    // requests get A, B and B.
    if (route.answers.size() > 1) route.answers.pop_front();
    return answer;
}

void HomeserverDouble::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.target = req.target;
    auto question = req.target.find('?');
    // Cut from the raw target because httplib percent-decodes its own path. Without a "?" the
    // position is npos and substr gives the whole target.
    request.path = req.target.substr(0, question);
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
        // httplib adds the peer's address as a header of its own; it was never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    request.remoteAddress = req.remote_addr;
    request.remotePort = req.remote_port;
    {
        // Recorded before the answer is chosen, so a responder that calls requests() finds its own
        // request there, and a dropped or delayed request counts as arrived.
        std::lock_guard lock(mutex);
        requests.push_back(request);
    }
    changed.notify_all();

    ScriptedResponse answer = answerFor(request);
    if (answer.dropConnection) {
        // Done before the handler returns, so what httplib then tries to write no longer reaches
        // the client.
        shutDownConnection(port, req.remote_port);
        return;
    }
    if (answer.delay.count() > 0) {
        std::unique_lock lock(mutex);
        // Arriving requests notify the same condition variable; the predicate ignores those
        // wake-ups, so only the full delay or the stop ends the wait.
        changed.wait_for(lock, answer.delay, [this] { return stopping; });
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.contentType.empty()) {
        res.set_content(answer.body, answer.contentType);
    } else {
        res.body = answer.body;
    }
}

HomeserverDouble::HomeserverDouble() : impl_(std::make_unique<Impl>()) {
    // The temporary CA is enough: start copies its PEM text and issues the server certificate
    // before it returns.
    impl_->start(TestCertificateAuthority());
}

HomeserverDouble::HomeserverDouble(const TestCertificateAuthority& ca) : impl_(std::make_unique<Impl>()) {
    impl_->start(ca);
}

// The order matters. The flag is set under the mutex and announced first, which frees handlers
// waiting out a delay; the listener ends only once the pool's threads have finished, so joining it
// sooner would wait for the whole delay. After the join no handler uses impl_ any more.
HomeserverDouble::~HomeserverDouble() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->server) impl_->server->stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

int HomeserverDouble::port() const { return impl_->port; }

std::string HomeserverDouble::homeServer() const { return "localhost:" + std::to_string(impl_->port); }

std::string HomeserverDouble::baseUrl() const { return "https://" + homeServer(); }

const std::string& HomeserverDouble::caCertificatePem() const { return impl_->caPem; }

void HomeserverDouble::on(const std::string& method, const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(impl_->mutex);
    Route& route = impl_->routes[{method, path}];
    // Drops an earlier onCall(), which answerFor would otherwise prefer to the queue. Answers
    // queued by earlier calls stay ahead of this one.
    route.responder = nullptr;
    route.answers.push_back(std::move(response));
}

void HomeserverDouble::refuseHandshakes() { impl_->refusingHandshakes = true; }

void HomeserverDouble::dropConnection(int remotePort) { shutDownConnection(impl_->port, remotePort); }

void HomeserverDouble::keepConnectionsFor(std::size_t requests) { impl_->server->set_keep_alive_max_count(requests); }

void HomeserverDouble::onCall(const std::string& method, const std::string& path, Responder responder) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = Route{{}, std::move(responder)};
}

// An empty responder brings the 404 back, since answerFor tests the fallback before using it.
void HomeserverDouble::otherwise(Responder responder) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(responder);
}

// Gives a copy made under the lock, so the caller can go through it while further requests arrive.
std::vector<RecordedRequest> HomeserverDouble::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HomeserverDouble::acceptedConnections() const { return impl_->connections.load(); }

// Counts from the double's start, not from this call: with 2 requests recorded, a count of 2
// returns at once and 3 waits for one more.
bool HomeserverDouble::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace corvane::e2e
