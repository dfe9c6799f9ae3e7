#include "Corvane/MatrixApi/CurlTransport.h"

#include "Corvane/Errors.h"
#include "Corvane/MatrixApi/SystemTrust.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace corvane::matrixapi {
namespace {

// Bodies larger than this are refused: no answer of the Matrix API comes near it, and it keeps
// a misbehaving server from exhausting memory.
constexpr std::size_t maxResponseBodyBytes = 64u * 1024u * 1024u;

// Where the request under way has got to, for requestWentOutElseHold.
enum RequestMark : int { unmarked, wentOut, heldBack };
std::atomic<int> requestMark{unmarked};

int onRequestGoingOut(void*, char*, char*, int, int) {
    int expected = unmarked;
    if (!requestMark.compare_exchange_strong(expected, wentOut) && expected == heldBack)
        for (;;) ::pause();  // the process is ending, saying that nothing went out
    return CURL_PREREQFUNC_OK;
}

// One easy handle with the multi handle that drives it. The multi handle keeps the connection
// cache, so consecutive requests of a session reuse their connection. A session serves one
// request at a time.
struct CurlSession {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    CurlSession() : multi(curl_multi_init()), easy(curl_easy_init()) {
        if (!multi || !easy) {
            cleanup();
            throw TransportError("libcurl could not create a handle", RequestReach::notSent);
        }
    }
    ~CurlSession() { cleanup(); }
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    void cleanup() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw TransportError("libcurl could not build the header list");
        list = next;
    }
};

// What one transfer collects.
struct Transfer {
    Response response;
    bool tooLarge = false;
    const RequestBodySource* source = nullptr;
    std::string pendingChunk;
    std::size_t pendingOffset = 0;
    bool sourceDone = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer->response.responseBody.size() + n > maxResponseBodyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->response.responseBody.append(data, n);
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim one or a redirect): only the last one counts.
        Response& r = transfer->response;
        r.responseHeaders.clear();
        r.responseStatusCode = Status{};
        const std::string_view statusLine = detail::trimBlanks(line);
        const std::size_t first = statusLine.find(' ');
        if (first != std::string_view::npos) {
            std::string_view rest = statusLine.substr(first + 1);
            const std::size_t second = rest.find(' ');
            const std::string_view code = rest.substr(0, second);
            int value = 0;
            for (char c : code) value = c >= '0' && c <= '9' && value < 1000 ? value * 10 + (c - '0') : value;
            r.responseStatusCode.statusCode = value;
            if (second != std::string_view::npos) r.responseStatusCode.statusMessage = std::string(rest.substr(second + 1));
        }
        return n;
    }
    const std::string_view content = detail::trimBlanks(line);
    if (content.empty()) return n;
    if ((line.front() == ' ' || line.front() == '\t') && !transfer->response.responseHeaders.empty()) {
        std::string& value = transfer->response.responseHeaders.back().second;
        value += ' ';
        value += content;
        return n;
    }
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return n;
    transfer->response.responseHeaders.emplace_back(std::string(content.substr(0, colon)),
                                                    std::string(detail::trimBlanks(content.substr(colon + 1))));
    return n;
}

std::size_t onReadSource(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    while (transfer->pendingOffset >= transfer->pendingChunk.size()) {
        if (transfer->sourceDone) return 0;
        transfer->pendingChunk = (*transfer->source->nextChunk)();
        transfer->pendingOffset = 0;
        if (transfer->pendingChunk.empty()) {
            transfer->sourceDone = true;
            return 0;
        }
    }
    const std::size_t n = std::min(room, transfer->pendingChunk.size() - transfer->pendingOffset);
    std::memcpy(buffer, transfer->pendingChunk.data() + transfer->pendingOffset, n);
    transfer->pendingOffset += n;
    return n;
}

template <class T>
void setOption(CURL* easy, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK) throw TransportError(std::string("libcurl rejected an option: ") + curl_easy_strerror(rc));
}

std::string transportUrl(const TransportRequest& request) {
    return "https://" + request.host + ":" + std::to_string(request.port) + request.path + request.queryString;
}

struct Exchange {
    Response response;
    std::optional<std::string> redirectUrl;  // the absolute target of a redirect to follow
};

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request that follows a redirect to url. Only the origin of the request (https, its host
// and its port) is followed, so nothing, the Authorization header least of all, goes anywhere
// else. 307 and 308 repeat the method and the body; 303 asks for a GET without a body, and so
// does 301 or 302 after a POST, as HTTP allows and clients do. Throws TransportError for
// any other target.
TransportRequest redirectedRequest(const TransportRequest& request, int status, const std::string& url) {
    const std::optional<UrlParts> parts = splitUrl(url, false);
    if (!parts || parts->scheme != "https" || !parts->host || !detail::equalsIgnoringCase(*parts->host, request.host) ||
        parts->port != std::to_string(request.port))
        throw TransportError("Redirect to another origin refused: " + url);

    TransportRequest next = request;
    next.path = parts->path.value_or("/");
    next.queryString = parts->query ? "?" + *parts->query : std::string();
    const bool toGet = status == 303 || ((status == 301 || status == 302) && request.method == "POST");
    if (toGet) {
        next.method = "GET";
        next.hasBody = false;
        next.body = std::string();
        std::erase_if(next.requestHeaders, [](const Header& h) { return headerNameIs(h.first, "Content-Type"); });
    } else if (next.hasBody && std::holds_alternative<RequestBodySource>(next.body)) {
        throw TransportError("A redirect asks for a streamed body again, which cannot be repeated");
    }
    return next;
}

class CurlTransport {
public:
    CurlTransport(Microseconds timeout, std::optional<std::string> caPem)
        : timeout_(timeout), caPem_(std::move(caPem)), caDirectory_(onDemandCaDirectory()) {}

    Response send(const TransportRequest& request, std::stop_token stop) {
        refuseMalformedHeaders(request.requestHeaders);
        if (timeout_.unMicroseconds <= 0)
            throw TransportError("Operation timed out after 0 milliseconds", RequestReach::notSent);
        if (stop.stop_requested()) throw Cancelled();

        forgetLastRequest();
        std::unique_ptr<CurlSession> session = take();
        // One time-out covers the request with every redirect it follows.
        const auto started = std::chrono::steady_clock::now();
        const TransportRequest* current = &request;
        std::optional<TransportRequest> redirected;
        for (int followed = 0;; ++followed) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            const long left = timeoutMilliseconds() - static_cast<long>(elapsed.count());
            if (left <= 0)
                throw TransportError("Operation timed out after " + std::to_string(timeoutMilliseconds()) +
                                     " milliseconds");
            Exchange exchange = perform(*session, *current, left, stop, followed > 0);
            if (!exchange.redirectUrl) {
                give(std::move(session));
                return std::move(exchange.response);
            }
            if (followed >= request.redirectCount)
                throw TransportError("Too many redirects: more than " + std::to_string(request.redirectCount));
            redirected = redirectedRequest(*current, exchange.response.responseStatusCode.statusCode, *exchange.redirectUrl);
            current = &*redirected;
        }
    }

private:
    std::unique_ptr<CurlSession> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<CurlSession> session = std::move(idle_.back());
                idle_.pop_back();
                return session;
            }
        }
        return std::make_unique<CurlSession>();
    }

    // The most recently used session is taken first, so one thread's calls stay on one connection.
    void give(std::unique_ptr<CurlSession> session) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(session));
    }

    // One exchange of request and response; a redirect the caller may follow gives its target.
    // afterRedirect: the request follows a redirect that answered an earlier one.
    Exchange perform(CurlSession& session, const TransportRequest& request, long timeoutMs, std::stop_token& stop,
                     bool afterRedirect) {
        CURL* easy = session.easy;
        curl_easy_reset(easy);
        Transfer transfer;
        std::array<char, CURL_ERROR_SIZE> errorBuffer{};
        CurlSlist headers;

        const std::string url = transportUrl(request);
        setOption(easy, CURLOPT_URL, url.c_str());
        setOption(easy, CURLOPT_PROTOCOLS_STR, "https");
        // Redirects are followed by send, which decides where a request may go next.
        setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
        setOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        setOption(easy, CURLOPT_PROXY, "");
        setOption(easy, CURLOPT_NOPROXY, "*");
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (caDirectory_) {
            // No bundle: OpenSSL reads from the directory only the CAs a chain needs.
            setOption(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            setOption(easy, CURLOPT_CAPATH, caDirectory_->c_str());
        }
        curl_blob caBlob{};
        if (caPem_) {
            caBlob.data = caPem_->data();
            caBlob.len = caPem_->size();
            caBlob.flags = CURL_BLOB_NOCOPY;
            setOption(easy, CURLOPT_CAINFO_BLOB, &caBlob);
        }
        setOption(easy, CURLOPT_NOSIGNAL, 1L);
        // No Accept-Encoding: every header that goes out is one the request log shows.
        setOption(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        setOption(easy, CURLOPT_ERRORBUFFER, errorBuffer.data());
        setOption(easy, CURLOPT_WRITEFUNCTION, onBody);
        setOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
        setOption(easy, CURLOPT_HEADERFUNCTION, onHeader);
        setOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
        setOption(easy, CURLOPT_PREREQFUNCTION, onRequestGoingOut);

        bool hasAccept = false;
        bool hasContentType = false;
        for (const Header& header : request.requestHeaders) {
            hasAccept = hasAccept || headerNameIs(header.first, "Accept");
            hasContentType = hasContentType || headerNameIs(header.first, "Content-Type");
            // "Name;" is libcurl's form of a header with an empty value.
            headers.append(header.second.empty() ? header.first + ";" : header.first + ": " + header.second);
        }
        // Nothing is sent that the request does not hold.
        if (!hasAccept) headers.append("Accept:");
        if (!hasContentType) headers.append("Content-Type:");
        headers.append("Expect:");
        setOption(easy, CURLOPT_HTTPHEADER, headers.list);

        const std::optional<std::string_view> bytes = transportBodyBytes(request);
        if (request.method == "GET" && (!request.hasBody || (bytes && bytes->empty()))) {
            setOption(easy, CURLOPT_HTTPGET, 1L);
        } else {
            setOption(easy, CURLOPT_POST, 1L);
            if (request.method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (bytes) {
                setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
                setOption(easy, CURLOPT_POSTFIELDS, bytes->data());
            } else {
                transfer.source = &std::get<RequestBodySource>(request.body);
                setOption(easy, CURLOPT_READFUNCTION, onReadSource);
                setOption(easy, CURLOPT_READDATA, static_cast<void*>(&transfer));
            }
        }

        const CURLcode rc = run(session, stop);
        if (rc == CURLE_ABORTED_BY_CALLBACK) throw Cancelled();
        if (transfer.tooLarge) throw TransportError("Response body larger than 64 MiB");
        if (rc != CURLE_OK) {
            std::string message = curl_easy_strerror(rc);
            if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer.data();
            throw TransportError(message, reachOf(session, afterRedirect));
        }

        long version = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
        transfer.response.responseHttpVersion = version == CURL_HTTP_VERSION_1_0 ? HttpVersion{1, 0} : HttpVersion{1, 1};
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        transfer.response.responseStatusCode.statusCode = static_cast<int>(code);
        Exchange exchange{std::move(transfer.response), std::nullopt};
        const char* location = nullptr;
        if (isFollowedRedirect(exchange.response.responseStatusCode.statusCode) &&
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
            exchange.redirectUrl = location;
        return exchange;
    }

    // libcurl records a pre-transfer time (never 0) once a connection, new or kept, has taken the
    // request's first write, before it waits for the answer, and a request that it then sends again
    // on a new connection (where a kept one closed before any byte of the answer) keeps it. So an
    // unset time means that no connection took the request: the name not resolved, no connection,
    // or a TLS handshake that failed or timed out, also on the connection made for a kept one that
    // had died. A first write that failed left nothing that the homeserver could act on.
    static RequestReach reachOf(const CurlSession& session, bool afterRedirect) {
        curl_off_t written = 0;
        if (afterRedirect || curl_easy_getinfo(session.easy, CURLINFO_PRETRANSFER_TIME_T, &written) != CURLE_OK)
            return RequestReach::maybeSent;
        return written == 0 ? RequestReach::notSent : RequestReach::maybeSent;
    }

    // Drives the transfer through the multi handle; a stop request wakes the poll at once.
    static CURLcode run(CurlSession& session, std::stop_token& stop) {
        if (curl_multi_add_handle(session.multi, session.easy) != CURLM_OK)
            throw TransportError("libcurl could not start the transfer");
        struct Detach {
            CurlSession& s;
            ~Detach() { curl_multi_remove_handle(s.multi, s.easy); }
        } detach{session};
        std::stop_callback wake(stop, [&session] { curl_multi_wakeup(session.multi); });

        int running = 1;
        while (true) {
            if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
            if (curl_multi_perform(session.multi, &running) != CURLM_OK)
                throw TransportError("libcurl failed while driving the transfer");
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(session.multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == session.easy) return message->data.result;
            if (!running) return CURLE_OK;
            if (curl_multi_poll(session.multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                throw TransportError("libcurl failed while waiting for the transfer");
        }
    }

    long timeoutMilliseconds() const {
        const std::int64_t us = timeout_.unMicroseconds;
        const std::int64_t ms = us / 1000 + (us % 1000 != 0 ? 1 : 0);
        return ms > std::numeric_limits<long>::max() ? std::numeric_limits<long>::max() : static_cast<long>(ms);
    }

    Microseconds timeout_;
    std::optional<std::string> caPem_;
    std::optional<std::string> caDirectory_;  // nullopt: libcurl's default, the bundle
    std::mutex mutex_;
    std::vector<std::unique_ptr<CurlSession>> idle_;
};

Transport curlTransport(const RequestOptions& options, std::optional<std::string> caPem) {
    auto transport = std::make_shared<CurlTransport>(responseTimeoutOf(options), std::move(caPem));
    return [transport](const TransportRequest& request, std::stop_token stop) {
        return transport->send(request, std::move(stop));
    };
}

}  // namespace

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) throw TransportError(std::string("libcurl initialisation failed: ") + curl_easy_strerror(rc));
    });
}

std::optional<UrlParts> splitUrl(const std::string& url, bool pathAsIs) {
    initialiseCurl();
    const std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
    if (!handle) throw TransportError("libcurl could not create a URL handle");
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), pathAsIs ? CURLU_PATH_AS_IS : 0) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    return UrlParts{part(CURLUPART_SCHEME),   part(CURLUPART_USER),  part(CURLUPART_PASSWORD),
                    part(CURLUPART_OPTIONS),  part(CURLUPART_HOST),  part(CURLUPART_PORT, CURLU_DEFAULT_PORT),
                    part(CURLUPART_PATH),     part(CURLUPART_QUERY), part(CURLUPART_FRAGMENT)};
}

bool requestWentOutElseHold() {
    int expected = unmarked;
    return !requestMark.compare_exchange_strong(expected, heldBack) && expected == wentOut;
}

void forgetLastRequest() {
    int sent = wentOut;
    requestMark.compare_exchange_strong(sent, unmarked);
}

Transport makeCurlTransport(const RequestOptions& options) { return curlTransport(options, std::nullopt); }

Transport detail::makeCurlTransportTrusting(const RequestOptions& options, std::string caCertificatesPem) {
    return curlTransport(options, std::move(caCertificatesPem));
}

}  // namespace corvane::matrixapi
