#pragma once
// The HTTPS client of the homeserver. Every Matrix API call is described as a `Request`, logged
// (one debug entry, secrets redacted), sent through the client's transport, checked for its
// status and media type, and decoded into its result; a failed call is a `ClientError`.
//
// Endpoint calls build a `ClientCall<T>`: the request (bearer authorisation already applied
// where the endpoint needs it), the status the endpoint declares and the decoder of its answer.
// The client knows nothing of authorisation: it logs and sends the request as built.

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"
#include "Corvane/SharedTypes.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::matrixapi {

// ---------------------------------------------------------------------------------------------
// Options and base URL

struct RequestOptions {
    // The response time-out of every request of the client; absent: 30 seconds. Zero or less
    // makes every request time out at once.
    std::optional<Seconds> requestOptionsTimeout;
    friend bool operator==(const RequestOptions&, const RequestOptions&) = default;
};

// The time-out the client applies for these options, in microseconds (saturated, never
// overflowing).
Microseconds responseTimeoutOf(const RequestOptions& options);

enum class Scheme { Https };

struct BaseUrl {
    Scheme baseUrlScheme = Scheme::Https;
    std::string baseUrlHost;
    std::int64_t baseUrlPort = 443;
    std::string baseUrlPath;  // below the host, never ending in "/"; normally empty
    friend bool operator==(const BaseUrl&, const BaseUrl&) = default;
};

// "Invalid base URL: " + the URL text with its control characters escaped
// (escapeControlCharacters), since the URL comes from outside. With a reason, the URL text is
// cut after its first 100 bytes, marked by "…", and followed by " (" + reason + ")".
class InvalidBaseUrl : public std::runtime_error {
public:
    explicit InvalidBaseUrl(std::string_view url);
    InvalidBaseUrl(std::string_view url, std::string_view reason);
};

// Reads an absolute https URL into a base URL: host, optional decimal port, optional path.
// - The host is a name, an IPv4 address or a bracketed IPv6 address.
// - Without a port, the port is 443.
// - Every trailing "/" is dropped.
// Throws InvalidBaseUrl:
// - for another scheme;
// - for user information, a query or a fragment;
// - for white space, control characters, bytes beyond ASCII or a backslash;
// - for percent-encoding or an empty port in the authority;
// - for a slash right after "https://" (libcurl would read the authority after it);
// - for an empty host, or a port outside 1..65535;
// - for a host name that DNS cannot hold, with one of these reasons:
//   - "the host name is longer than 253 bytes" (one final dot not counted);
//   - "a label of the host name is longer than 63 bytes";
//   - "a label of the host name is empty" (one final dot allowed: "example.org.").
// IP literals are no names: those bounds do not apply to them.
BaseUrl parseBaseUrl(std::string_view url);

void showsPrec(std::string& out, int prec, Scheme x);  // "Https"
void showsPrec(std::string& out, int prec, const BaseUrl& x);

// ---------------------------------------------------------------------------------------------
// Media types

struct MediaType {
    std::string mainType;                                       // "application"
    std::string subType;                                        // "json"
    std::vector<std::pair<std::string, std::string>> parameters;  // {"charset", "utf-8"}
    friend bool operator==(const MediaType&, const MediaType&) = default;
};

// As written in a header: "application/json;charset=utf-8".
std::string renderMediaType(const MediaType& mediaType);
// Reads a Content-Type value (type "/" subtype, then "; name=value" parameters, values as
// tokens or quoted strings); nullopt when it does not parse.
std::optional<MediaType> parseMediaType(std::string_view text);
// Whether a response's media type satisfies an accepted one: type and subtype equal (letter
// case aside) and every parameter of the accepted type present in the response's.
bool mediaTypeMatches(const MediaType& response, const MediaType& accepted);

// "application/json;charset=utf-8" and "application/json".
const MediaType& jsonUtf8MediaType();
const MediaType& jsonMediaType();

// ---------------------------------------------------------------------------------------------
// Request description

// Only HTTP/1.1 is used; the record keeps the version so renderings can show it.
struct HttpVersion {
    int httpMajor = 1;
    int httpMinor = 1;
    friend bool operator==(const HttpVersion&, const HttpVersion&) = default;
};

// Name (compared without regard to letter case, sent as written) and value bytes.
using Header = std::pair<std::string, std::string>;
// Name and optional value, raw bytes; encoded when the query string is built.
using QueryItem = std::pair<std::string, std::optional<std::string>>;

bool headerNameIs(std::string_view name, std::string_view expected);  // ASCII case-insensitive

// A body as a chain of chunks; every JSON body of the system is one.
struct RequestBodyLBS {
    std::vector<std::string> chunks;
    friend bool operator==(const RequestBodyLBS&, const RequestBodyLBS&) = default;
};

struct RequestBodyBS {
    std::string bytes;
    friend bool operator==(const RequestBodyBS&, const RequestBodyBS&) = default;
};

// A body produced while the request is sent: each call gives the next chunk, an empty chunk
// ends it. Two sources are equal only when they are the same producer.
struct RequestBodySource {
    std::shared_ptr<std::function<std::string()>> nextChunk;
    friend bool operator==(const RequestBodySource&, const RequestBodySource&) = default;
};

using RequestBody = std::variant<RequestBodyLBS, RequestBodyBS, RequestBodySource>;

struct Request {
    std::string requestPath;  // "/" + each URL-encoded segment
    std::vector<QueryItem> requestQueryString;
    std::optional<std::pair<RequestBody, MediaType>> requestBody;
    std::vector<MediaType> requestAccept;
    std::vector<Header> requestHeaders;
    HttpVersion requestHttpVersion;
    std::string requestMethod;  // "GET", "POST", "PUT"
    friend bool operator==(const Request&, const Request&) = default;
};

// "/" + each segment percent-encoded by the path rule; "" for no segments.
std::string requestPathFromSegments(std::initializer_list<std::string_view> segments);

// The request of a JSON endpoint: the path of the given segments, the query items, the JSON
// media types accepted, and the compact JSON text of body (if any) as a RequestBodyLBS of
// type "application/json;charset=utf-8". No headers.
Request jsonRequest(std::string method, std::initializer_list<std::string_view> segments,
                    std::vector<QueryItem> query = {}, std::optional<json::Value> body = std::nullopt);
// The same with the body's JSON text already written, taken as it is.
Request jsonTextRequest(std::string method, std::initializer_list<std::string_view> segments,
                        std::vector<QueryItem> query, std::string bodyText);

// ---------------------------------------------------------------------------------------------
// Transport request and response

// What is sent. The settings after `method` are the same for every request; they are carried
// so the request log line can show them.
struct TransportRequest {
    std::string host;
    std::int64_t port = 443;
    bool secure = true;
    std::vector<Header> requestHeaders;  // Accept, Content-Type, then the request's own
    std::string path;                    // base path + request path
    std::string queryString;             // "?a=b&c" or ""
    std::string method;
    int redirectCount = 10;
    // The body bytes ("" for none), or a producer for a streamed body. A body of one chunk
    // refers to the bytes of the Request it was built from (a copy would double a long body),
    // which must outlive it.
    std::variant<std::string, std::string_view, RequestBodySource> body;
    bool hasBody = false;
};

// Pure; never fails. The result may refer to the request's body (see TransportRequest::body).
TransportRequest buildTransportRequest(const BaseUrl& baseUrl, const Request& request);
// The body bytes (of a string or a view), or nullopt for a streamed body.
std::optional<std::string_view> transportBodyBytes(const TransportRequest& request);

struct Status {
    int statusCode = 0;
    std::string statusMessage;
    friend bool operator==(const Status&, const Status&) = default;
};

struct Response {
    Status responseStatusCode;
    std::vector<Header> responseHeaders;
    HttpVersion responseHttpVersion;
    std::string responseBody;
    friend bool operator==(const Response&, const Response&) = default;
};

// Whether any byte of a failed request may have reached the homeserver.
enum class RequestReach {
    notSent,    // certainly not: the failure came before a connection could carry it
    maybeSent,  // perhaps: it may have been read, and acted on, before the failure
};

// A transfer that failed: no connection, TLS failure, time-out, broken or malformed response.
// Unless the transport knows better, the request may have gone out.
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const std::string& message, RequestReach reach = RequestReach::maybeSent)
        : std::runtime_error(message), reach_(reach) {}
    RequestReach reach() const { return reach_; }

private:
    RequestReach reach_;
};

// Sends one request and gives the response. Throws TransportError on a failed transfer and
// corvane::Cancelled when stop is requested meanwhile. Must be safe to call from several
// threads at once.
using Transport = std::function<Response(const TransportRequest&, std::stop_token stop)>;

// The HTTPS transport over libcurl is in Corvane/MatrixApi/CurlTransport.h.

// Throws std::invalid_argument for a header whose name is not an RFC 9110 token or whose value
// holds CR, LF or NUL: such a header would end early and start another.
void refuseMalformedHeaders(const std::vector<Header>& headers);

namespace detail {
// Equality with ASCII letters compared without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The text without blanks and tabs at either end and without line breaks at its end.
std::string_view trimBlanks(std::string_view text);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Cancellation

// The stop token that the calling thread's requests watch; one that never stops unless the
// thread installed its own with a StopTokenScope.
std::stop_token currentStopToken();

class StopTokenScope {
public:
    explicit StopTokenScope(std::stop_token token);
    ~StopTokenScope();
    StopTokenScope(const StopTokenScope&) = delete;
    StopTokenScope& operator=(const StopTokenScope&) = delete;

private:
    std::stop_token previous_;
};

// ---------------------------------------------------------------------------------------------
// Errors

// The request of a failure, without its body, with its path paired with the base URL.
struct FailureResponse {
    BaseUrl failureBaseUrl;
    Request failureRequest;
    Response failureResponse;
    friend bool operator==(const FailureResponse&, const FailureResponse&) = default;
};

struct DecodeFailure {
    std::string decodeFailureMessage;
    Response decodeFailureResponse;
    friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
};

struct UnsupportedContentType {
    MediaType unsupportedContentTypeMediaType;
    Response unsupportedContentTypeResponse;
    friend bool operator==(const UnsupportedContentType&, const UnsupportedContentType&) = default;
};

struct InvalidContentTypeHeader {
    Response invalidContentTypeHeaderResponse;
    friend bool operator==(const InvalidContentTypeHeader&, const InvalidContentTypeHeader&) = default;
};

// A failed transfer: the TransportError's text and reach (which its rendering does not show).
struct ConnectionError {
    std::string connectionErrorMessage;
    RequestReach connectionErrorReach = RequestReach::maybeSent;
    friend bool operator==(const ConnectionError&, const ConnectionError&) = default;
};

using ClientErrorKind =
    std::variant<FailureResponse, DecodeFailure, UnsupportedContentType, InvalidContentTypeHeader, ConnectionError>;

// The failure of one Matrix API call. Its text is its debug rendering (then the addition of a
// caller that rethrows it with one), with "<REDACTED>" for every Authorization value; the
// response body shows as "<REDACTED>" too when the call was made through a redacting runner
// (the log-in answer carries the access token). Every text of the response shows with its
// control characters escaped, so that no answer can add a log line.
class ClientError : public std::exception {
public:
    explicit ClientError(ClientErrorKind kind, bool bodyRedacted = false);
    // The same failure, with addition said after its text; equal to it.
    ClientError(const ClientError& failure, std::string_view addition);

    const ClientErrorKind& kind() const { return kind_; }
    bool bodyRedacted() const { return bodyRedacted_; }
    // The response of every kind but ConnectionError.
    const Response* response() const;
    // The status code of a FailureResponse.
    std::optional<int> failureStatusCode() const;
    // Whether the homeserver may have acted on the request though the call failed. Not for a
    // ConnectionError whose request was not sent, nor for a refusal: a 4xx answer whose body is
    // a JSON object with a text "errcode". Every other failure may have (a time-out, a broken
    // connection, a 5xx or any other status, a 4xx without an error code, which a proxy may
    // give, and any answer not understood).
    bool requestMayHaveActed() const;

    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const ClientError& a, const ClientError& b) {
        return a.kind_ == b.kind_ && a.bodyRedacted_ == b.bodyRedacted_;
    }

private:
    ClientErrorKind kind_;
    bool bodyRedacted_;
    std::string text_;
};

void showsPrec(std::string& out, int prec, const ClientError& x);
void showsPrec(std::string& out, int prec, const Response& x);
void showsPrec(std::string& out, int prec, const Status& x);

// ---------------------------------------------------------------------------------------------
// Request log line

// The API view: "Request {requestPath = ..., ..., requestMethod = ...}".
std::string renderClientRequest(bool showBody, const Request& request);
// The transport view: "Request {\n  host                 = ...\n ... }\n".
std::string renderTransportRequest(const TransportRequest& request);
// "Making a client request: " + transport view + API view.
std::string clientRequestMessage(bool showBody, const TransportRequest& transportRequest, const Request& request);
// Writes clientRequestMessage at debug level; renders it only when debug lines are written, and
// straight into its line, which a long body leaves in pieces.
void logClientRequest(bool showBody, const TransportRequest& transportRequest, const Request& request);

// ---------------------------------------------------------------------------------------------
// The client

// One call of one endpoint.
template <class T>
struct ClientCall {
    Request request;
    int expectedStatus = 200;
    // Given the parsed answer to keep or take apart; a decoder of `const json::Value&` fits too.
    std::function<T(json::Value&&)> decode;
};

// Immutable once built; shared read-only by any number of threads.
struct MatrixApiClient {
    BaseUrl baseUrl;
    Transport transport;
};

// A client for "https://" + homeserver over the libcurl transport. Throws InvalidBaseUrl.
MatrixApiClient newMatrixApiClient(const RequestOptions& options, const HomeServer& homeServer);
// The same over another transport (tests).
MatrixApiClient newMatrixApiClientWithTransport(const HomeServer& homeServer, Transport transport);

// Logs the request, sends it through the client's transport (watching the calling thread's
// stop token) and checks status and media type; gives the response. Throws ClientError, Cancelled, and
// std::invalid_argument for a header whose name is not a token or whose value holds CR, LF or NUL
// (nothing is logged or sent then).
Response sendClientRequest(const MatrixApiClient& client, const Request& request, int expectedStatus,
                           bool showBody);

// The body of a checked response read as JSON by decode; a failure throws the DecodeFailure.
template <class T>
T decodeClientResponse(const Response& response, const std::function<T(json::Value&&)>& decode,
                       bool bodyRedacted);

namespace detail {
// The DecodeFailure of a response whose body failed to decode with this message.
[[noreturn]] void throwDecodeFailure(std::string message, const Response& response, bool bodyRedacted);
json::Value parseResponseBody(const Response& response, bool bodyRedacted);
}  // namespace detail

template <class T>
T decodeClientResponse(const Response& response, const std::function<T(json::Value&&)>& decode,
                       bool bodyRedacted) {
    json::Value body = detail::parseResponseBody(response, bodyRedacted);
    try {
        return decode(std::move(body));
    } catch (const json::JsonDecodeError& e) {
        detail::throwDecodeFailure(e.what(), response, bodyRedacted);
    }
}

// Shows the body in the log line; raises the ClientError.
template <class T>
T matrixApiClientRunClient(const MatrixApiClient& client, const ClientCall<T>& call) {
    const Response response = sendClientRequest(client, call.request, call.expectedStatus, true);
    return decodeClientResponse<T>(response, call.decode, false);
}

// Hides the body in the log line and the response body in every error; raises the ClientError.
template <class T>
T matrixApiClientRunClientRedacted(const MatrixApiClient& client, const ClientCall<T>& call) {
    const Response response = sendClientRequest(client, call.request, call.expectedStatus, false);
    return decodeClientResponse<T>(response, call.decode, true);
}

// As the raising runners, with a ClientError returned instead; other failures still throw.
template <class T>
std::variant<ClientError, T> matrixApiClientRunClientEither(const MatrixApiClient& client, const ClientCall<T>& call) {
    try {
        return matrixApiClientRunClient(client, call);
    } catch (const ClientError& e) {
        return e;
    }
}

template <class T>
std::variant<ClientError, T> matrixApiClientRunClientEitherRedacted(const MatrixApiClient& client,
                                                                    const ClientCall<T>& call) {
    try {
        return matrixApiClientRunClientRedacted(client, call);
    } catch (const ClientError& e) {
        return e;
    }
}

}  // namespace corvane::matrixapi
