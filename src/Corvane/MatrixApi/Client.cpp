/*
 * Turns a typed API request into an HTTP exchange and checks what comes back. The homeserver's URL
 * is parsed once, when a client is made; each send then refuses malformed headers, builds a
 * TransportRequest, logs it at debug level and hands it to the client's transport with the calling
 * thread's stop token. The reply has to pass the status check and then the media type check before
 * the caller gets it, and a failed check throws a ClientError that carries its own rendered text.
 * The rendering helpers serve both the log lines and those error texts, so masking and redaction
 * follow one set of rules.
 */
#include "Corvane/MatrixApi/Client.h"

#include "Corvane/Errors.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include "Corvane/MatrixApi/CurlTransport.h"

#include <algorithm>
#include <limits>

namespace corvane::matrixapi {
namespace {

constexpr std::string_view logModule = "Corvane.MatrixApi.Client";

// ---------------------------------------------------------------------------------------------
// Small text helpers

using detail::equalsIgnoringCase;

std::string_view trimBlanks(std::string_view text) { return detail::trimBlanks(text); }

// RFC 9110 token characters.
bool isTokenChar(char c) {
    // The ranges are spelt out, so the answer is for ASCII only and does not depend on the process
    // locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is no token: all_of alone would accept it, and with it an empty header name or an
// empty half of a media type.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// ---------------------------------------------------------------------------------------------
// Renderings

// Bytes in the quoted form, one character per byte: each byte is taken as the code point of
// the same number, so bytes above 0x7F show as their decimal value.
void showBytesLiteral(std::string& out, std::string_view bytes) {
    std::string asCodePoints;
    asCodePoints.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            asCodePoints += c;
        } else {
            // Two-byte UTF-8 covers everything up to 0xFF: byte 0xE9 (233) becomes 0xC3 0xA9, the
            // encoding of U+00E9. Whatever bytes come in, showTextLiteral therefore receives
            // well-formed UTF-8.
            asCodePoints += static_cast<char>(0xC0 | (b >> 6));
            asCodePoints += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    showTextLiteral(out, asCodePoints);
}

std::string bytesLiteral(std::string_view bytes) {
    std::string out;
    showBytesLiteral(out, bytes);
    return out;
}

// Bytes, as showBytesLiteral shows them.
struct Bytes {
    // Borrowed, not owned: a Bytes value has to be rendered while the text it was made from still
    // lives.
    std::string_view bytes;
};

void showsPrec(std::string& out, int, const Bytes& x) { showBytesLiteral(out, x.bytes); }

// Text shown as it is: media types, the HTTP version, "()" for a body left out.
struct Verbatim {
    // Owned, unlike in Bytes, because the texts shown this way are mostly built on the spot and
    // would be gone before the rendering.
    std::string text;
};

void showsPrec(std::string& out, int, const Verbatim& x) { out += x.text; }

// A response's media type is the homeserver's text: a quoted parameter value may hold any
// control character, which is escaped so that the error's log line stays one line.
Verbatim mediaTypeText(const MediaType& mediaType) { return {escapeControlCharacters(renderMediaType(mediaType))}; }

Verbatim httpVersionText(const HttpVersion& version) {
    return {"HTTP/" + std::to_string(version.httpMajor) + "." + std::to_string(version.httpMinor)};
}

// The list renderings below show each element by its own rule, so they wrap the list.

// [("name","value"),...], with the value of an Authorization header masked.
struct Headers {
    const std::vector<Header>& headers;
};

void showsPrec(std::string& out, int, const Headers& x) {
    showListWith(out, x.headers, [&](const Header& header) {
        // The name is compared without regard to case, so "authorization" is masked too. Both the
        // API view and the transport view of a request show their headers through this wrapper, as
        // does the view of a response.
        if (headerNameIs(header.first, "Authorization"))
            showTuple(out, Bytes{header.first}, std::string(secretMask));
        else
            showTuple(out, Bytes{header.first}, Bytes{header.second});
    });
}

struct QueryItems {
    const std::vector<QueryItem>& items;
};

void showsPrec(std::string& out, int, const QueryItems& x) {
    showListWith(out, x.items, [&](const QueryItem& item) {
        // An item without a value and an item with an empty value stay distinct here, just as they
        // differ on the wire ("?a" against "?a=").
        showTuple(out, Bytes{item.first}, item.second ? std::optional<Bytes>(Bytes{*item.second}) : std::nullopt);
    });
}

struct MediaTypes {
    const std::vector<MediaType>& mediaTypes;
};

void showsPrec(std::string& out, int, const MediaTypes& x) {
    showListWith(out, x.mediaTypes, [&](const MediaType& mediaType) { out += renderMediaType(mediaType); });
}

std::string joinChunks(const std::vector<std::string>& chunks) {
    std::string out;
    for (const std::string& chunk : chunks) out += chunk;
    return out;
}

// What stands for a body in the API view: the literal of its text, or of what hides it. Written
// chunk by chunk, never joined.
struct BodyText {
    bool showBody;
    const RequestBody& body;
};

void showsPrec(std::string& out, int, const BodyText& x) {
    // At most one of the two pointers is set; with neither, the body is a stream source. A source
    // has no bytes at hand, so it shows as a placeholder even when showBody holds. The
    // placeholders go through showTextLiteral, so they are quoted like a real body.
    const auto* lbs = std::get_if<RequestBodyLBS>(&x.body);
    const auto* bs = std::get_if<RequestBodyBS>(&x.body);
    if (!x.showBody || (!lbs && !bs)) {
        showTextLiteral(out, lbs ? "<REDACTED LAZY BYTE STRING>" : bs ? "<REDACTED BYTE STRING>" : "<REDACTED STREAM>");
        return;
    }
    if (bs) {
        showTextLiteral(out, bs->bytes);
        return;
    }
    // One literal spans all chunks, so how a body happens to be split does not show in the log.
    TextLiteralPieces literal(out);
    for (const std::string& chunk : lbs->chunks) literal.add(chunk);
    literal.finish();
}

// The API view of a request. The caller gives the path and what stands for the body (each a
// value with a rendering of its own), so the same layout serves the log line and the request
// of a FailureResponse.
template <class Path, class Body>
struct RequestView {
    // The view only refers to the request, so it must not outlive it; path and body are held by
    // value and are usually small wrappers themselves.
    const Request& request;
    Path path;
    Body body;  // shown only when the request has a body
};
// Spelt out for compilers without deduction for aggregates.
template <class Path, class Body>
RequestView(const Request&, Path, Body) -> RequestView<Path, Body>;

template <class Path, class Body>
void showsPrec(std::string& out, int prec, const RequestView<Path, Body>& x) {
    const Request& request = x.request;
    // The pair holds a reference to the view's body, so a body wrapper is not copied. It stays
    // empty for a request without a body, and x.body is then ignored, whatever the caller put
    // there.
    std::optional<std::pair<const Body&, Verbatim>> body;
    if (request.requestBody) body.emplace(x.body, mediaTypeText(request.requestBody->second));
    showRecord(out, prec, "Request", field("requestPath", x.path),
               field("requestQueryString", fromList(QueryItems{request.requestQueryString})),
               field("requestBody", body), field("requestAccept", fromList(MediaTypes{request.requestAccept})),
               field("requestHeaders", fromList(Headers{request.requestHeaders})),
               field("requestHttpVersion", httpVersionText(request.requestHttpVersion)),
               field("requestMethod", Bytes{request.requestMethod}));
}

// A response whose body shows as <REDACTED> (unquoted) when bodyRedacted holds.
struct ResponseView {
    const Response& response;
    bool bodyRedacted;
};

void showsPrec(std::string& out, int prec, const ResponseView& x) {
    const Response& response = x.response;
    // With bodyRedacted the mask replaces the whole body and bytesLiteral is not run at all.
    // Status, headers and HTTP version are shown in either case.
    showRecord(out, prec, "Response", field("responseStatusCode", response.responseStatusCode),
               field("responseHeaders", fromList(Headers{response.responseHeaders})),
               field("responseHttpVersion", httpVersionText(response.responseHttpVersion)),
               field("responseBody",
                     Verbatim{x.bodyRedacted ? std::string(secretMask) : bytesLiteral(response.responseBody)}));
}

// Renders any kind of client error in constructor form. The last branch takes every kind not named
// before it and reads connectionErrorMessage, so a new kind without that member stops the build
// here instead of being rendered wrongly.
void showClientError(std::string& out, int prec, const ClientErrorKind& kind, bool bodyRedacted) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, FailureResponse>) {
                const Request& request = k.failureRequest;
                // The path is shown as a pair of base URL and request path, so the error tells
                // which server was asked. The body stands as "()", matching withoutBodyBytes,
                // which has emptied it before the error is made.
                showConstructor(out, prec, "FailureResponse",
                                RequestView{request, std::pair(k.failureBaseUrl, Bytes{request.requestPath}),
                                            Verbatim{"()"}},
                                ResponseView{k.failureResponse, bodyRedacted});
            } else if constexpr (std::is_same_v<K, DecodeFailure>) {
                showConstructor(out, prec, "DecodeFailure", k.decodeFailureMessage,
                                ResponseView{k.decodeFailureResponse, bodyRedacted});
            } else if constexpr (std::is_same_v<K, UnsupportedContentType>) {
                showConstructor(out, prec, "UnsupportedContentType", mediaTypeText(k.unsupportedContentTypeMediaType),
                                ResponseView{k.unsupportedContentTypeResponse, bodyRedacted});
            } else if constexpr (std::is_same_v<K, InvalidContentTypeHeader>) {
                showConstructor(out, prec, "InvalidContentTypeHeader",
                                ResponseView{k.invalidContentTypeHeaderResponse, bodyRedacted});
            } else {
                showConstructor(out, prec, "ConnectionError", k.connectionErrorMessage);
            }
        },
        kind);
}

// One transport field line: two blanks, the name padded to 21 characters, "= ", the value.
void transportLine(std::string& out, std::string_view name, std::string_view value) {
    out += "  ";
    out += name;
    // The size test keeps the unsigned subtraction from wrapping for a name longer than 21
    // characters, which then gets no padding. "host" gets 17 blanks, "responseTimeout" 6. The
    // value goes out as given, so callers pass it already rendered.
    out.append(name.size() < 21 ? 21 - name.size() : 0, ' ');
    out += "= ";
    out += value;
    out += '\n';
}

// ---------------------------------------------------------------------------------------------
// Cancellation

thread_local std::stop_token threadStopToken;

// The request of a FailureResponse: as sent, without the body's bytes.
Request withoutBodyBytes(Request request) {
    // The parameter is a copy, so the caller's request keeps its body. The optional stays filled
    // and only its bytes go: the error still shows that there was a body and its media type.
    if (request.requestBody) request.requestBody->first = RequestBodyLBS{};
    return request;
}

// The first header of that name wins when a response repeats it. The pointer leads into the given
// vector and is valid only as long as that vector is unchanged; null means there is no such
// header.
const Header* findHeader(const std::vector<Header>& headers, std::string_view name) {
    for (const Header& header : headers)
        if (headerNameIs(header.first, name)) return &header;
    return nullptr;
}

}  // namespace

bool detail::equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Folds only A to Z, independent of the locale: "Content-Type" equals "content-type", while
    // bytes outside ASCII must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view detail::trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The end also loses CR and LF, so a value still carrying its line ending is trimmed fully; at
    // the front only blanks and tabs go.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Throws std::invalid_argument, not a ClientError, since no exchange has taken place. The message
// is fixed text that quotes neither name nor value. An empty value is allowed, an empty name is
// not.
void refuseMalformedHeaders(const std::vector<Header>& headers) {
    for (const Header& header : headers)
        if (!isToken(header.first) || holdsLineBreakOrNul(header.second))
            throw std::invalid_argument(
                "Refusing to send a header whose name is not a token or whose value holds CR, LF or NUL");
}

// ---------------------------------------------------------------------------------------------
// Options and base URL

Microseconds responseTimeoutOf(const RequestOptions& options) {
    // Without a timeout in the options, a response gets 30 seconds.
    if (!options.requestOptionsTimeout) return Microseconds{30'000'000};
    const std::int64_t s = options.requestOptionsTimeout->unSeconds;
    constexpr std::int64_t perSecond = 1'000'000;
    // Values that would overflow the multiplication are clamped to the nearest limit. The largest
    // count multiplied is 9,223,372,036,854 seconds; one second more yields the maximum. Negative
    // counts are clamped the same way at the lower end.
    if (s > std::numeric_limits<std::int64_t>::max() / perSecond) return Microseconds{std::numeric_limits<std::int64_t>::max()};
    if (s < std::numeric_limits<std::int64_t>::min() / perSecond) return Microseconds{std::numeric_limits<std::int64_t>::min()};
    return Microseconds{s * perSecond};
}

// The URL comes from outside (a credentials file, the command line): its control characters
// are escaped, so that the failure line cannot break or forge a log line.
InvalidBaseUrl::InvalidBaseUrl(std::string_view url)
    : std::runtime_error("Invalid base URL: " + escapeControlCharacters(url)) {}

// A refusal with a reason may be of a URL of any length (a host of 100 KB): only its start is
// quoted.
constexpr std::size_t quotedUrlBytes = 100;

// The cut is made in bytes before the escaping. It cannot split a character, because parseBaseUrl
// has refused every non-ASCII byte before it gives a reason. A URL of 150 bytes shows its first
// 100 and then "…".
InvalidBaseUrl::InvalidBaseUrl(std::string_view url, std::string_view reason)
    : std::runtime_error("Invalid base URL: " + escapeControlCharacters(url.substr(0, quotedUrlBytes)) +
                         (url.size() > quotedUrlBytes ? "…" : "") + " (" + std::string(reason) + ")") {}

namespace {

// Why DNS cannot hold this host, if it cannot: libcurl then sends nothing ("Too long host name",
// or a name it cannot resolve). A bracketed IPv6 literal is no name; a dotted IPv4 address, as
// libcurl writes it, stays within both bounds and has no empty label.
std::optional<std::string_view> hostNameBoundBroken(std::string_view host) {
    // Only the opening bracket is looked at; whether the literal is well formed is left to the URL
    // parsing that came before.
    if (host.starts_with('[')) return std::nullopt;
    if (host.ends_with('.')) host.remove_suffix(1);  // the fully qualified form
    if (host.size() > 253) return "the host name is longer than 253 bytes";
    // The bound includes host.size() so that an empty last label is seen too. For "a.." one dot
    // has been removed above, leaving "a.": the first pass reads "a", the second starts at 2, the
    // end of the text, and finds an empty label. For "a.b" start goes 0, 2, 4 and the loop ends
    // with nothing broken.
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (dot - start > 63) return "a label of the host name is longer than 63 bytes";
        if (dot == start) return "a label of the host name is empty";
        start = dot + 1;
    }
    return std::nullopt;
}

}  // namespace

// Accepts only an https URL made of host, port and path, and throws InvalidBaseUrl for anything
// else. The checks look at the parsed parts and at the text as written, because the parser may be
// more lenient than is wanted here. Only a broken host name bound comes with a reason.
BaseUrl parseBaseUrl(std::string_view url) {
    const auto invalid = [&]() -> InvalidBaseUrl { return InvalidBaseUrl(url); };
    // White space, control characters and non-ASCII bytes never belong in the base URL; a query
    // or a fragment would change where requests go.
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '?' || c == '#' || c == '\\') throw invalid();
    }
    std::string text(url);
    if (text.ends_with('/')) text.pop_back();
    if (!text.starts_with("https://")) throw invalid();

    const std::optional<UrlParts> parts = splitUrl(text, true);
    if (!parts) throw invalid();
    if (parts->scheme != "https") throw invalid();
    if (parts->user || parts->password || parts->options) throw invalid();
    if (parts->query || parts->fragment) throw invalid();
    // User information would have shown as a part; an "@" left in the authority is refused as
    // well, and so is percent-encoding, which would make the host we log differ from the one
    // we connect to.
    const std::size_t authorityEnd = text.find('/', 8);
    const std::string authority =
        text.substr(8, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 8);
    // libcurl skips a third slash after the scheme and reads the authority after it, where none
    // of these checks would see it: the authority is what follows "https://" as written.
    if (authority.empty()) throw invalid();
    if (authority.find_first_of("@%") != std::string::npos) throw invalid();
    // libcurl reads an empty port as the default one; a ":" with nothing after it is a typo.
    if (authority.ends_with(':')) throw invalid();

    const std::optional<std::string>& host = parts->host;
    if (!host || host->empty()) throw invalid();
    if (const auto broken = hostNameBoundBroken(*host)) throw InvalidBaseUrl(url, *broken);
    const std::optional<std::string>& port = parts->port;
    // At most five characters, all digits, is what lets stoll run below without failing or
    // overflowing. Five digits can still exceed the port range, as 99999 does, so the range check
    // after it is needed.
    if (!port || port->empty() || port->size() > 5 || !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) throw invalid();
    const std::int64_t portNumber = std::stoll(*port);
    if (portNumber < 1 || portNumber > 65535) throw invalid();
    // Request paths begin with their own slash, so a base path must not end in one: "/base/" is
    // kept as "/base" and later joins "/x" to "/base/x". A path of slashes alone becomes empty.
    std::string path = parts->path.value_or("");
    while (path.ends_with('/')) path.pop_back();
    return BaseUrl{Scheme::Https, *host, portNumber, std::move(path)};
}

void showsPrec(std::string& out, int, Scheme) { out += "Https"; }

void showsPrec(std::string& out, int prec, const BaseUrl& x) {
    showRecord(out, prec, "BaseUrl", field("baseUrlScheme", x.baseUrlScheme), field("baseUrlHost", x.baseUrlHost),
               field("baseUrlPort", x.baseUrlPort), field("baseUrlPath", x.baseUrlPath));
}

// ---------------------------------------------------------------------------------------------
// Media types

std::string renderMediaType(const MediaType& mediaType) {
    // Parameters follow without a blank, as in "application/json;charset=utf-8". This form is used
    // for the Accept and Content-Type headers as well as for logs and errors.
    std::string out = mediaType.mainType + "/" + mediaType.subType;
    for (const auto& [name, value] : mediaType.parameters) out += ";" + name + "=" + value;
    return out;
}

// Reads "type/subtype" and then its parameters one at a time from rest. Any malformed piece makes
// the whole result absent, so a caller never gets a partly read media type. Names and values keep
// their case; mediaTypeMatches is what ignores it.
std::optional<MediaType> parseMediaType(std::string_view text) {
    const std::size_t semicolon = text.find(';');
    // Without a semicolon the position is npos, and substr then takes the whole text.
    const std::string_view essence = trimBlanks(text.substr(0, semicolon));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    MediaType out{std::string(essence.substr(0, slash)), std::string(essence.substr(slash + 1)), {}};
    if (!isToken(out.mainType) || !isToken(out.subType)) return std::nullopt;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // Each pass either returns or consumes at least one character, so the loop ends. Blanks alone
    // after the last semicolon count as the end, which lets "text/plain; " through.
    while (!trimBlanks(rest).empty()) {
        rest = trimBlanks(rest);
        if (rest.front() == ';') {  // an empty parameter
            rest.remove_prefix(1);
            continue;
        }
        // The search runs over all that is left, past any semicolon. In "b; c=1" it finds the "="
        // of c, the name becomes "b; c", which is no token, and the text is refused: a parameter
        // without a value is not skipped.
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = rest.substr(0, equals);
        if (!isToken(name)) return std::nullopt;
        rest.remove_prefix(equals + 1);
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            // Index 0 is the opening quote. A backslash is dropped and the character after it
            // taken literally, so an escaped quote does not end the value and a semicolon inside
            // the quotes belongs to it. Reaching the end of the text without a closing quote
            // refuses the whole.
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value += rest[i];
            }
            if (i >= rest.size()) return std::nullopt;
            rest.remove_prefix(i + 1);
            const std::size_t next = rest.find(';');
            // After the closing quote only blanks may stand before the next semicolon or the end:
            // "x" followed by y is refused.
            if (!trimBlanks(rest.substr(0, next)).empty()) return std::nullopt;
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        } else {
            const std::size_t next = rest.find(';');
            const std::string_view token = trimBlanks(rest.substr(0, next));
            // An unquoted value must be a token, so "charset=" is refused, while a quoted empty
            // value is accepted as the empty text.
            if (!isToken(token)) return std::nullopt;
            value = std::string(token);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        out.parameters.emplace_back(std::string(name), std::move(value));
    }
    return out;
}

// The comparison is one-sided: the response must carry every parameter of the accepted type but
// may have more. A response of "application/json;charset=utf-8" matches an accepted
// "application/json"; the other way round it does not.
bool mediaTypeMatches(const MediaType& response, const MediaType& accepted) {
    if (!equalsIgnoringCase(response.mainType, accepted.mainType) || !equalsIgnoringCase(response.subType, accepted.subType))
        return false;
    return std::all_of(accepted.parameters.begin(), accepted.parameters.end(), [&](const auto& wanted) {
        return std::any_of(response.parameters.begin(), response.parameters.end(), [&](const auto& have) {
            return equalsIgnoringCase(have.first, wanted.first) && equalsIgnoringCase(have.second, wanted.second);
        });
    });
}

const MediaType& jsonUtf8MediaType() {
    // Built at the first call, which C++ makes thread-safe, so the returned reference stays valid
    // while the program runs.
    static const MediaType type{"application", "json", {{"charset", "utf-8"}}};
    return type;
}

const MediaType& jsonMediaType() {
    static const MediaType type{"application", "json", {}};
    return type;
}

// ---------------------------------------------------------------------------------------------
// Request description

bool headerNameIs(std::string_view name, std::string_view expected) { return equalsIgnoringCase(name, expected); }

std::string requestPathFromSegments(std::initializer_list<std::string_view> segments) {
    std::string path;
    for (std::string_view segment : segments) {
        // Each segment brings its own leading slash and is encoded by itself before joining, so
        // segments must be passed unencoded. An empty list gives an empty path.
        path += '/';
        path += percentEncodePathSegment(segment);
    }
    return path;
}

Request jsonRequest(std::string method, std::initializer_list<std::string_view> segments, std::vector<QueryItem> query,
                    std::optional<json::Value> body) {
    // With a body this hands over to jsonTextRequest, which calls back without one for the common
    // fields. That second call must stay without a body, or the two would call each other forever.
    if (body) return jsonTextRequest(std::move(method), segments, std::move(query), json::encode(*body));
    Request request;
    request.requestPath = requestPathFromSegments(segments);
    request.requestQueryString = std::move(query);
    // Both are listed because a type with parameters matches only a response that has them: a
    // plain "application/json" reply is let in by the second entry.
    request.requestAccept = {jsonUtf8MediaType(), jsonMediaType()};
    request.requestMethod = std::move(method);
    return request;
}

// For a body that is already JSON text: it is sent as it stands, neither parsed nor checked here.
Request jsonTextRequest(std::string method, std::initializer_list<std::string_view> segments,
                        std::vector<QueryItem> query, std::string bodyText) {
    Request request = jsonRequest(std::move(method), segments, std::move(query));
    // Moved in: a braced list would copy the text.
    RequestBodyLBS body;
    body.chunks.push_back(std::move(bodyText));
    request.requestBody.emplace(std::move(body), jsonUtf8MediaType());
    return request;
}

// Builds what goes over the wire. The result may borrow the body bytes from the request, so the
// request must outlive it and stay unchanged until the transport is done.
TransportRequest buildTransportRequest(const BaseUrl& baseUrl, const Request& request) {
    TransportRequest out;
    out.host = baseUrl.baseUrlHost;
    out.port = baseUrl.baseUrlPort;
    out.secure = baseUrl.baseUrlScheme == Scheme::Https;
    out.path = baseUrl.baseUrlPath + request.requestPath;
    for (std::size_t i = 0; i < request.requestQueryString.size(); ++i) {
        const QueryItem& item = request.requestQueryString[i];
        // The first item opens the query and the others are joined to it: a without a value and b
        // with "1" give "?a&b=1". No items leave the query string empty, without a "?".
        out.queryString += i == 0 ? '?' : '&';
        out.queryString += percentEncodeQueryValue(item.first);
        if (item.second) {
            out.queryString += '=';
            out.queryString += percentEncodeQueryValue(*item.second);
        }
    }
    if (!request.requestAccept.empty()) {
        std::string accept;
        for (std::size_t i = 0; i < request.requestAccept.size(); ++i) {
            if (i) accept += ',';
            accept += renderMediaType(request.requestAccept[i]);
        }
        out.requestHeaders.emplace_back("Accept", std::move(accept));
    }
    if (request.requestBody) out.requestHeaders.emplace_back("Content-Type", renderMediaType(request.requestBody->second));
    // Accept and Content-Type come only from the request's own fields. The same names among the
    // extra headers are dropped, even when the field is empty, so neither header can go out twice
    // or contradict the body.
    for (const Header& header : request.requestHeaders)
        if (!headerNameIs(header.first, "Accept") && !headerNameIs(header.first, "Content-Type"))
            out.requestHeaders.push_back(header);
    out.method = request.requestMethod;
    if (request.requestBody) {
        out.hasBody = true;
        const RequestBody& body = request.requestBody->first;
        // A single chunk, the usual case from jsonTextRequest, is passed as a view and not copied.
        // Several chunks, or none, are joined into a string that the transport request owns.
        if (const auto* lbs = std::get_if<RequestBodyLBS>(&body)) {
            if (lbs->chunks.size() == 1) out.body = std::string_view(lbs->chunks.front());
            else out.body = joinChunks(lbs->chunks);
        } else if (const auto* bs = std::get_if<RequestBodyBS>(&body)) {
            out.body = std::string_view(bs->bytes);
        } else {
            out.body = std::get<RequestBodySource>(body);
        }
    }
    return out;
}

// Gives the bytes whether they are owned or borrowed; absent means the body comes from a source.
// The view leads into the request or into what the request borrows from.
std::optional<std::string_view> transportBodyBytes(const TransportRequest& request) {
    if (const auto* bytes = std::get_if<std::string>(&request.body)) return *bytes;
    if (const auto* view = std::get_if<std::string_view>(&request.body)) return *view;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Cancellation

std::stop_token currentStopToken() { return threadStopToken; }

// Puts a token in place for the calling thread only and keeps the earlier one for the destructor.
// Nested scopes therefore have to end in reverse order, on the thread that opened them.
StopTokenScope::StopTokenScope(std::stop_token token) : previous_(std::move(threadStopToken)) {
    threadStopToken = std::move(token);
}

StopTokenScope::~StopTokenScope() { threadStopToken = std::move(previous_); }

// ---------------------------------------------------------------------------------------------
// Errors

ClientError::ClientError(ClientErrorKind kind, bool bodyRedacted) : kind_(std::move(kind)), bodyRedacted_(bodyRedacted) {
    // Rendered from the member, because the parameter has been moved from by now.
    showClientError(text_, 0, kind_, bodyRedacted_);
}

// Keeps the kind and the redaction and only lengthens the text, so response(), failureStatusCode()
// and requestMayHaveActed() answer as they do for the original failure.
ClientError::ClientError(const ClientError& failure, std::string_view addition)
    : kind_(failure.kind_), bodyRedacted_(failure.bodyRedacted_), text_(failure.text_ + std::string(addition)) {}

// The pointer leads into this error and is valid only while the error lives. It is null for a
// connection error, which has no response.
const Response* ClientError::response() const {
    return std::visit(
        [](const auto& k) -> const Response* {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, FailureResponse>) return &k.failureResponse;
            else if constexpr (std::is_same_v<K, DecodeFailure>) return &k.decodeFailureResponse;
            else if constexpr (std::is_same_v<K, UnsupportedContentType>) return &k.unsupportedContentTypeResponse;
            else if constexpr (std::is_same_v<K, InvalidContentTypeHeader>) return &k.invalidContentTypeHeaderResponse;
            else return nullptr;
        },
        kind_);
}

std::optional<int> ClientError::failureStatusCode() const {
    if (const auto* failure = std::get_if<FailureResponse>(&kind_)) return failure->failureResponse.responseStatusCode.statusCode;
    return std::nullopt;
}

// Tells whether a failed request may still have taken effect on the server, leaning towards yes.
// Only two cases give no: a connection error whose reach is not maybeSent, and a 4xx reply whose
// JSON body has a text errcode.
bool ClientError::requestMayHaveActed() const {
    if (const auto* connection = std::get_if<ConnectionError>(&kind_))
        return connection->connectionErrorReach == RequestReach::maybeSent;
    const std::optional<int> status = failureStatusCode();
    // A decode or content type failure has no failure status and ends here, as do 5xx replies and
    // an unexpected 2xx: in all of these the server may have carried out the request.
    if (!status || *status < 400 || *status >= 500) return true;
    try {
        const json::Value body = json::parse(std::get<FailureResponse>(kind_).failureResponse.responseBody);
        const json::Object* object = body.asObject();
        const json::Value* errcode = object ? object->find("errcode") : nullptr;
        // A 403 with {"errcode":"M_FORBIDDEN"} is the homeserver's own refusal, so this is false.
        // A 4xx body without errcode, with a number there, or that is no JSON at all, such as an
        // HTML page, may come from something in between and proves nothing.
        return !(errcode && errcode->asString());
    } catch (const json::JsonDecodeError&) {
        return true;
    }
}

void showsPrec(std::string& out, int prec, const ClientError& x) { showClientError(out, prec, x.kind(), x.bodyRedacted()); }

// A response shown by itself has its body in full; redaction applies only when it is shown as part
// of a ClientError.
void showsPrec(std::string& out, int prec, const Response& x) { showsPrec(out, prec, ResponseView{x, false}); }

void showsPrec(std::string& out, int prec, const Status& x) {
    showRecord(out, prec, "Status", field("statusCode", x.statusCode), field("statusMessage", Bytes{x.statusMessage}));
}

// ---------------------------------------------------------------------------------------------
// Request log line

namespace {

void appendClientRequest(std::string& out, bool showBody, const Request& request) {
    // Without a body, the view shows none.
    static const RequestBody noBody;
    // Both arms of the choice are existing objects of one type, so BodyText refers to the body
    // itself and no copy of a long body is made.
    showsPrec(out, 0,
              RequestView{request, Bytes{request.requestPath},
                          BodyText{showBody, request.requestBody ? request.requestBody->first : noBody}});
}

}  // namespace

std::string renderClientRequest(bool showBody, const Request& request) {
    std::string out;
    appendClientRequest(out, showBody, request);
    return out;
}

// The body is not part of this view; the API view that follows it in the log message shows or
// redacts it.
std::string renderTransportRequest(const TransportRequest& request) {
    std::string out = "Request {\n";
    transportLine(out, "host", bytesLiteral(request.host));
    transportLine(out, "port", std::to_string(request.port));
    transportLine(out, "secure", request.secure ? "True" : "False");
    transportLine(out, "requestHeaders", show(Headers{request.requestHeaders}));
    transportLine(out, "path", bytesLiteral(request.path));
    transportLine(out, "queryString", bytesLiteral(request.queryString));
    transportLine(out, "method", bytesLiteral(request.method));
    // This line and the ones for rawBody, responseTimeout, requestVersion and proxySecureMode are
    // fixed text, not read from the request: they do not follow a change in the options or the
    // transport.
    transportLine(out, "proxy", "Nothing");
    transportLine(out, "rawBody", "False");
    transportLine(out, "redirectCount", std::to_string(request.redirectCount));
    transportLine(out, "responseTimeout", "ResponseTimeoutDefault");
    transportLine(out, "requestVersion", "HTTP/1.1");
    transportLine(out, "proxySecureMode", "ProxySecureWithConnect");
    out += "}\n";
    return out;
}

namespace {

void appendClientRequestMessage(std::string& out, bool showBody, const TransportRequest& transportRequest,
                                const Request& request) {
    out += "Making a client request: ";
    out += renderTransportRequest(transportRequest);
    appendClientRequest(out, showBody, request);
}

}  // namespace

// Gives the same text that logClientRequest logs, as both go through appendClientRequestMessage.
std::string clientRequestMessage(bool showBody, const TransportRequest& transportRequest, const Request& request) {
    std::string out;
    appendClientRequestMessage(out, showBody, transportRequest, request);
    return out;
}

void logClientRequest(bool showBody, const TransportRequest& transportRequest, const Request& request) {
    // The appending form renders straight into the log line, and nothing is rendered when the
    // level keeps the record out. The function must not log itself.
    logDebug(logModule, [&](std::string& out) { appendClientRequestMessage(out, showBody, transportRequest, request); });
}

// ---------------------------------------------------------------------------------------------
// The client

MatrixApiClient newMatrixApiClient(const RequestOptions& options, const HomeServer& homeServer) {
    // The URL is checked first, so nothing is set up for a homeserver that cannot be used.
    BaseUrl baseUrl = parseBaseUrl("https://" + homeServer.unHomeServer);
    return MatrixApiClient{std::move(baseUrl), makeCurlTransport(options)};
}

MatrixApiClient newMatrixApiClientWithTransport(const HomeServer& homeServer, Transport transport) {
    return MatrixApiClient{parseBaseUrl("https://" + homeServer.unHomeServer), std::move(transport)};
}

// Sends one request and returns the response only if its status is exactly expectedStatus and its
// media type is accepted. The body itself is not parsed here. showBody governs the request's body
// in the log and the response's body in any error thrown.
Response sendClientRequest(const MatrixApiClient& client, const Request& request, int expectedStatus, bool showBody) {
    // Comes first, so a refused header is neither logged nor handed to the transport.
    refuseMalformedHeaders(request.requestHeaders);
    const bool redacted = !showBody;
    const TransportRequest transportRequest = buildTransportRequest(client.baseUrl, request);
    // Logged before the sending, so the request is on record even when the transport fails.
    logClientRequest(showBody, transportRequest, request);

    Response response;
    try {
        response = client.transport(transportRequest, currentStopToken());
    } catch (const TransportError& e) {
        // The reach is passed on because requestMayHaveActed depends on it. Only TransportError is
        // translated; any other exception from the transport goes to the caller unchanged.
        throw ClientError(ConnectionError{e.what(), e.reach()}, redacted);
    }

    if (response.responseStatusCode.statusCode != expectedStatus)
        throw ClientError(FailureResponse{client.baseUrl, withoutBodyBytes(request), std::move(response)}, redacted);

    const Header* contentType = findHeader(response.responseHeaders, "Content-Type");
    // A missing header counts as "application/octet-stream" and so normally ends as an unsupported
    // type, while a header that cannot be parsed is an error of its own. The parsed type is a
    // separate copy, so the response can be moved into the error below.
    const std::optional<MediaType> mediaType =
        contentType ? parseMediaType(contentType->second) : MediaType{"application", "octet-stream", {}};
    if (!mediaType) throw ClientError(InvalidContentTypeHeader{std::move(response)}, redacted);
    // An empty accept list matches nothing, so such a request fails here even with the expected
    // status.
    const bool accepted = std::any_of(request.requestAccept.begin(), request.requestAccept.end(),
                                      [&](const MediaType& a) { return mediaTypeMatches(*mediaType, a); });
    if (!accepted) throw ClientError(UnsupportedContentType{*mediaType, std::move(response)}, redacted);
    return response;
}

namespace detail {

void throwDecodeFailure(std::string message, const Response& response, bool bodyRedacted) {
    // The response is copied into the error, so the error does not depend on the caller's response
    // staying alive.
    throw ClientError(DecodeFailure{std::move(message), response}, bodyRedacted);
}

json::Value parseResponseBody(const Response& response, bool bodyRedacted) {
    try {
        return json::parse(response.responseBody);
    } catch (const json::JsonDecodeError& e) {
        // throwDecodeFailure does not return, so this path needs no value. The parser's message
        // becomes that of the DecodeFailure.
        throwDecodeFailure(e.what(), response, bodyRedacted);
    }
}

}  // namespace detail

}  // namespace corvane::matrixapi
