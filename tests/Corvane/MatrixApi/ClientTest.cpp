#include "Corvane/MatrixApi/Client.h"

#include "Corvane/Errors.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::matrixapi {
namespace {

using testing::CapturedLog;
using testing::FakeTransport;
using testing::jsonResponse;
using testing::jsonAccept;
using testing::getCall;
using testing::loginLikeCall;
using testing::clientErrorOf;

// ---- Base URL ------------------------------------------------------------------------------

const std::string longestLabel(63, 'l');
// Four labels of 63 bytes and their dots, less two bytes: 253 bytes.
const std::string longestHostName =
    longestLabel + "." + longestLabel + "." + longestLabel + "." + longestLabel.substr(2);

TEST(BaseUrlTest, ParsesHostPortAndPath) {
    struct Case {
        std::string homeServer;
        BaseUrl expected;
    };
    const std::vector<Case> cases = {
        {"example.org", {Scheme::Https, "example.org", 443, ""}},
        {"example.org:8448", {Scheme::Https, "example.org", 8448, ""}},
        {"example.org/", {Scheme::Https, "example.org", 443, ""}},
        {"example.org/matrix", {Scheme::Https, "example.org", 443, "/matrix"}},
        {"example.org:8448/a/b/", {Scheme::Https, "example.org", 8448, "/a/b"}},
        {"127.0.0.1:8008", {Scheme::Https, "127.0.0.1", 8008, ""}},
        {"[::1]:8448", {Scheme::Https, "[::1]", 8448, ""}},
        // The bounds of DNS: a name of 253 bytes, labels of 63; a final dot is not counted.
        {longestHostName, {Scheme::Https, longestHostName, 443, ""}},
        {longestHostName + ".", {Scheme::Https, longestHostName + ".", 443, ""}},
        {longestLabel + ".org:8448", {Scheme::Https, longestLabel + ".org", 8448, ""}},
        {"255.255.255.255", {Scheme::Https, "255.255.255.255", 443, ""}},
        {"[2001:db8:85a3:1234:5678:8a2e:370:7334]",
         {Scheme::Https, "[2001:db8:85a3:1234:5678:8a2e:370:7334]", 443, ""}},
        {"[::ffff:192.0.2.128]", {Scheme::Https, "[::ffff:192.0.2.128]", 443, ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseBaseUrl("https://" + c.homeServer), c.expected) << c.homeServer;
}

TEST(BaseUrlTest, RefusesAnythingThatCouldSendRequestsElsewhere) {
    struct Case {
        std::string homeServer;
        // How the failure shows it, when that differs: escaped, so that it cannot add log lines;
        // cut after the URL's first 100 bytes and followed by the bound of DNS that it breaks.
        std::optional<std::string> shown = std::nullopt;
    };
    const std::string nameTooLong = "… (the host name is longer than 253 bytes)";
    const std::string labelTooLong = " (a label of the host name is longer than 63 bytes)";
    const std::string labelEmpty = " (a label of the host name is empty)";
    const std::string longPath = "/" + std::string(200, 'p');
    const std::vector<Case> cases = {
        {""},
        {"exa mple.org"},
        {"example.org\t", "example.org\\t"},
        {"example.org\n", "example.org\\n"},
        {"example.org\n[ERROR] forged", "example.org\\n[ERROR] forged"},
        {"example.org\x1b[2J", "example.org\\ESC[2J"},
        {std::string("example.org\0x", 13), "example.org\\NULx"},
        {"user@example.org"},
        {"user:pw@example.org"},
        {"evil.org@example.org"},
        {"example.org?x=1"},
        {"example.org?"},
        {"example.org#frag"},
        {"example.org:99999"},
        {"example.org:0"},
        {"example.org:abc"},
        {"example.org:"},
        {"example.org:/matrix"},
        {"[::1]:"},
        {":8448"},
        {"exam\\ple.org"},
        {"ex%41mple.org"},
        // libcurl skips a third slash and reads the host after it, percent-decoded, port or not.
        {"/ex%61mple.org:"},
        {"/example.org"},
        {"/[::1]:8448/matrix"},
        {"\xC3\xA9xample.org"},
        // libcurl sends nothing to these hosts: "Too long host name", or a name it cannot resolve.
        {longestHostName + "h", longestHostName.substr(0, 92) + nameTooLong},
        {longestHostName + "h.", longestHostName.substr(0, 92) + nameTooLong},
        {longestHostName + "..", longestHostName.substr(0, 92) + nameTooLong},
        {longestHostName + "h:8448/matrix", longestHostName.substr(0, 92) + nameTooLong},
        {std::string(100'000, 'h'), std::string(92, 'h') + nameTooLong},
        {std::string(300, 'h') + ".org", std::string(92, 'h') + nameTooLong},
        {longestLabel + "l.org", longestLabel + "l.org" + labelTooLong},
        {"matrix." + longestLabel + "l", "matrix." + longestLabel + "l" + labelTooLong},
        {longestLabel + "l.:8448", longestLabel + "l.:8448" + labelTooLong},
        // libcurl takes these, and no resolver can.
        {"a..b", "a..b" + labelEmpty},
        {".example", ".example" + labelEmpty},
        {".", "." + labelEmpty},
        {"example.org..:8448", "example.org..:8448" + labelEmpty},
        {"h." + longestLabel + "l" + longPath, ("h." + longestLabel + "l" + longPath).substr(0, 92) + "…" + labelTooLong},
    };
    for (const Case& c : cases) {
        try {
            parseBaseUrl("https://" + c.homeServer);
            ADD_FAILURE() << "accepted: " << c.homeServer.substr(0, 120);
        } catch (const InvalidBaseUrl& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid base URL: https://" + c.shown.value_or(c.homeServer));
        }
    }
    EXPECT_THROW(parseBaseUrl("http://example.org"), InvalidBaseUrl);
}

TEST(BaseUrlTest, ClientForAnInvalidHomeServerIsNeverBuilt) {
    FakeTransport fake;
    EXPECT_THROW(newMatrixApiClientWithTransport(HomeServer{"bad host"}, fake.transport()), InvalidBaseUrl);
    EXPECT_THROW(newMatrixApiClient(RequestOptions{}, HomeServer{"bad host"}), InvalidBaseUrl);
}

TEST(RequestOptionsTest, ResponseTimeout) {
    EXPECT_EQ(responseTimeoutOf(RequestOptions{}), Microseconds{30'000'000});
    EXPECT_EQ(responseTimeoutOf(RequestOptions{Seconds{45}}), Microseconds{45'000'000});
    EXPECT_EQ(responseTimeoutOf(RequestOptions{Seconds{std::numeric_limits<std::int64_t>::max()}}),
              Microseconds{std::numeric_limits<std::int64_t>::max()});
}

// ---- Media types -----------------------------------------------------------------------------

TEST(MediaTypeTest, ParsesAndMatches) {
    EXPECT_EQ(renderMediaType(jsonUtf8MediaType()), "application/json;charset=utf-8");
    const auto withCharset = parseMediaType("Application/JSON; charset=\"UTF-8\"");
    ASSERT_TRUE(withCharset);
    EXPECT_TRUE(mediaTypeMatches(*withCharset, jsonUtf8MediaType()));
    EXPECT_TRUE(mediaTypeMatches(*withCharset, jsonMediaType()));
    EXPECT_FALSE(mediaTypeMatches(*parseMediaType("application/json"), jsonUtf8MediaType()));
    EXPECT_TRUE(mediaTypeMatches(*parseMediaType("application/json"), jsonMediaType()));
    EXPECT_FALSE(mediaTypeMatches(*parseMediaType("text/json"), jsonMediaType()));
    for (const char* bad : {"", "json", "application/", "/json", "a/b;c", "a b/c", "a/b;c=\"x"})
        EXPECT_FALSE(parseMediaType(bad)) << bad;
    // Empty parameters are allowed by the header grammar.
    EXPECT_EQ(parseMediaType("application/json; ;"), jsonMediaType());
}

// ---- Request description -------------------------------------------------------------------

TEST(TransportRequestTest, HeaderOrderQueryAndPath) {
    const BaseUrl base{Scheme::Https, "example.org", 8448, "/base"};

    Request bare;
    bare.requestMethod = "GET";
    bare.requestPath = "/x";
    const TransportRequest plain = buildTransportRequest(base, bare);
    EXPECT_TRUE(plain.requestHeaders.empty());
    EXPECT_EQ(plain.queryString, "");
    EXPECT_EQ(plain.path, "/base/x");
    EXPECT_EQ(plain.port, 8448);
    EXPECT_FALSE(plain.hasBody);

    Request full = jsonRequest("PUT", {"_matrix", "client", "v3", "rooms", "!r:h", "send", "m.room.message", "t 1"},
                               {{"flag", std::nullopt}, {"from", "s72/5 &x"}}, json::parse(R"({"b":1})"));
    full.requestHeaders = {{"accept", "text/plain"}, {"X-One", "1"}, {"Content-type", "text/plain"}, {"Authorization", "Bearer t"}};
    const TransportRequest sent = buildTransportRequest(base, full);
    EXPECT_EQ(sent.requestHeaders, (std::vector<Header>{{"Accept", jsonAccept},
                                                         {"Content-Type", "application/json;charset=utf-8"},
                                                         {"X-One", "1"},
                                                         {"Authorization", "Bearer t"}}));
    EXPECT_EQ(sent.path, "/base/_matrix/client/v3/rooms/%21r:h/send/m.room.message/t%201");
    EXPECT_EQ(sent.queryString, "?flag&from=s72%2F5%20%26x");
    EXPECT_EQ(transportBodyBytes(sent), R"({"b":1})");
    // The request's own bytes, not a copy: a long body is held once.
    const char* sentBytes = std::visit(
        [](const auto& body) -> const char* {
            if constexpr (requires { body.data(); }) return body.data();
            else return nullptr;
        },
        sent.body);
    EXPECT_EQ(sentBytes, std::get<RequestBodyLBS>(full.requestBody->first).chunks.front().data());
    EXPECT_EQ(sent.method, "PUT");
}

// ---- Request log line ----------------------------------------------------------------------

TEST(RequestLogTest, LogInLineHidesTheBody) {
    const Request request = loginLikeCall().request;
    const TransportRequest transport = buildTransportRequest(parseBaseUrl("https://example.org"), request);
    const std::string message = clientRequestMessage(false, transport, request);
    EXPECT_EQ(message,
              "Making a client request: Request {\n"
              "  host                 = \"example.org\"\n"
              "  port                 = 443\n"
              "  secure               = True\n"
              "  requestHeaders       = [(\"Accept\",\"application/json;charset=utf-8,application/json\"),"
              "(\"Content-Type\",\"application/json;charset=utf-8\")]\n"
              "  path                 = \"/_matrix/client/v3/login\"\n"
              "  queryString          = \"\"\n"
              "  method               = \"POST\"\n"
              "  proxy                = Nothing\n"
              "  rawBody              = False\n"
              "  redirectCount        = 10\n"
              "  responseTimeout      = ResponseTimeoutDefault\n"
              "  requestVersion       = HTTP/1.1\n"
              "  proxySecureMode      = ProxySecureWithConnect\n"
              "}\n"
              "Request {requestPath = \"/_matrix/client/v3/login\", requestQueryString = fromList [], "
              "requestBody = Just (\"<REDACTED LAZY BYTE STRING>\",application/json;charset=utf-8), "
              "requestAccept = fromList [application/json;charset=utf-8,application/json], "
              "requestHeaders = fromList [], requestHttpVersion = HTTP/1.1, requestMethod = \"POST\"}");
}

TEST(RequestLogTest, AuthenticatedGetWithQuery) {
    Request request = getCall({{"from", "s72/5"}, {"timeout", "60000"}}).request;
    request.requestHeaders.emplace_back("authorization", "Bearer syt_secret");
    const TransportRequest transport = buildTransportRequest(parseBaseUrl("https://example.org:8448"), request);
    const std::string message = clientRequestMessage(true, transport, request);
    EXPECT_EQ(message,
              "Making a client request: Request {\n"
              "  host                 = \"example.org\"\n"
              "  port                 = 8448\n"
              "  secure               = True\n"
              "  requestHeaders       = [(\"Accept\",\"application/json;charset=utf-8,application/json\"),"
              "(\"authorization\",\"<REDACTED>\")]\n"
              "  path                 = \"/_matrix/client/v3/events\"\n"
              "  queryString          = \"?from=s72%2F5&timeout=60000\"\n"
              "  method               = \"GET\"\n"
              "  proxy                = Nothing\n"
              "  rawBody              = False\n"
              "  redirectCount        = 10\n"
              "  responseTimeout      = ResponseTimeoutDefault\n"
              "  requestVersion       = HTTP/1.1\n"
              "  proxySecureMode      = ProxySecureWithConnect\n"
              "}\n"
              "Request {requestPath = \"/_matrix/client/v3/events\", requestQueryString = fromList "
              "[(\"from\",Just \"s72/5\"),(\"timeout\",Just \"60000\")], requestBody = Nothing, "
              "requestAccept = fromList [application/json;charset=utf-8,application/json], "
              "requestHeaders = fromList [(\"authorization\",\"<REDACTED>\")], requestHttpVersion = HTTP/1.1, "
              "requestMethod = \"GET\"}");
    EXPECT_EQ(message.find("syt_secret"), std::string::npos);
}

TEST(RequestLogTest, BodyTexts) {
    struct Case {
        RequestBody body;
        bool showBody;
        std::string shown;
    };
    const RequestBodySource source{std::make_shared<std::function<std::string()>>([] { return std::string(); })};
    const std::vector<Case> cases = {
        {RequestBodyLBS{{"{\"body\":\"caf\xC3\xA9\\\\\",", "\"n\":1}"}}, true,
         R"("{\"body\":\"caf\233\\\\\",\"n\":1}")"},
        {RequestBodyLBS{}, true, R"("")"},
        {RequestBodyLBS{{"secret"}}, false, R"("<REDACTED LAZY BYTE STRING>")"},
        {RequestBodyBS{"{}"}, true, R"("{}")"},
        {RequestBodyBS{"secret"}, false, R"("<REDACTED BYTE STRING>")"},
        {source, true, R"("<REDACTED STREAM>")"},
        {source, false, R"("<REDACTED STREAM>")"},
    };
    for (const Case& c : cases) {
        Request request;
        request.requestMethod = "PUT";
        request.requestBody.emplace(c.body, jsonUtf8MediaType());
        const std::string view = renderClientRequest(c.showBody, request);
        EXPECT_NE(view.find("requestBody = Just (" + c.shown + ",application/json;charset=utf-8)"), std::string::npos)
            << view;
    }
}

// ---- Running calls -------------------------------------------------------------------------

TEST(ClientRunTest, LogsBeforeSendingAndDecodes) {
    CapturedLog log;
    FakeTransport fake(&log);
    fake.answer(jsonResponse(200, R"({"n":"ok","extra":true})", "application/json; charset=UTF-8"));
    const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());

    EXPECT_EQ(matrixApiClientRunClient(client, getCall()), "ok");
    ASSERT_EQ(fake.sent().size(), 1u);
    EXPECT_EQ(fake.sent()[0].logLinesBefore, 1u);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[DEBUG][Corvane.MatrixApi.Client:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("] Making a client request: Request {\n  host                 = \"example.org\"\n"),
              std::string::npos);
    EXPECT_TRUE(lines[0].ends_with("requestMethod = \"GET\"}\n")) << lines[0];
}

TEST(ClientRunTest, NoLineBelowDebug) {
    CapturedLog log;
    setLogLevel(log.handle(), LogLevel::LevelInfo);
    const std::size_t before = log.lines().size();
    FakeTransport fake;
    fake.answer(jsonResponse(200, R"({"n":"ok"})"));
    const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
    EXPECT_EQ(matrixApiClientRunClient(client, getCall()), "ok");
    EXPECT_EQ(log.lines().size(), before);
}

TEST(ClientRunTest, FailureKinds) {
    struct Case {
        std::string name;
        Response response;
        std::string text;  // the error's display text
    };
    const std::string request =
        "Request {requestPath = (BaseUrl {baseUrlScheme = Https, baseUrlHost = \"example.org\", baseUrlPort = 443, "
        "baseUrlPath = \"\"},\"/_matrix/client/v3/events\"), requestQueryString = fromList [], requestBody = Nothing, "
        "requestAccept = fromList [application/json;charset=utf-8,application/json], requestHeaders = fromList "
        "[(\"Authorization\",\"<REDACTED>\")], requestHttpVersion = HTTP/1.1, requestMethod = \"GET\"}";
    const std::vector<Case> cases = {
        {"201 is not 200", jsonResponse(201, R"({"n":"x"})", "application/json", "Created"),
         "FailureResponse (" + request +
             ") (Response {responseStatusCode = Status {statusCode = 201, statusMessage = \"Created\"}, "
             "responseHeaders = fromList [(\"Content-Type\",\"application/json\")], responseHttpVersion = HTTP/1.1, "
             "responseBody = \"{\\\"n\\\":\\\"x\\\"}\"})"},
        {"401", jsonResponse(401, R"({"errcode":"M_UNKNOWN_TOKEN"})", "application/json", "Unauthorized"),
         "FailureResponse (" + request +
             ") (Response {responseStatusCode = Status {statusCode = 401, statusMessage = \"Unauthorized\"}, "
             "responseHeaders = fromList [(\"Content-Type\",\"application/json\")], responseHttpVersion = HTTP/1.1, "
             "responseBody = \"{\\\"errcode\\\":\\\"M_UNKNOWN_TOKEN\\\"}\"})"},
        {"no content type", jsonResponse(200, "{}", ""),
         "UnsupportedContentType application/octet-stream (Response {responseStatusCode = Status {statusCode = 200, "
         "statusMessage = \"OK\"}, responseHeaders = fromList [], responseHttpVersion = HTTP/1.1, responseBody = "
         "\"{}\"})"},
        {"text", jsonResponse(200, "{}", "text/html"),
         "UnsupportedContentType text/html (Response {responseStatusCode = Status {statusCode = 200, statusMessage = "
         "\"OK\"}, responseHeaders = fromList [(\"Content-Type\",\"text/html\")], responseHttpVersion = HTTP/1.1, "
         "responseBody = \"{}\"})"},
        // The homeserver's media type shows with its control characters escaped, so that it
        // cannot break the error's log line or forge another.
        {"line feed in a parameter", jsonResponse(200, "{}", "text/html; x=\"a\n[ERROR] forged\""),
         "UnsupportedContentType text/html;x=a\\n[ERROR] forged (Response {responseStatusCode = Status {statusCode = "
         "200, statusMessage = \"OK\"}, responseHeaders = fromList [(\"Content-Type\",\"text/html; x=\\\"a\\n[ERROR] "
         "forged\\\"\")], responseHttpVersion = HTTP/1.1, responseBody = \"{}\"})"},
        {"escape in a parameter", jsonResponse(200, "{}", "text/html;x=\"\x1b[2J\""),
         "UnsupportedContentType text/html;x=\\ESC[2J (Response {responseStatusCode = Status {statusCode = 200, "
         "statusMessage = \"OK\"}, responseHeaders = fromList [(\"Content-Type\",\"text/html;x=\\\"\\ESC[2J\\\"\")], "
         "responseHttpVersion = HTTP/1.1, responseBody = \"{}\"})"},
        // Bytes that are not UTF-8 as well: a lone 0x9B starts a control sequence on an 8-bit
        // terminal, and the log line stays valid UTF-8. (The header, a byte string, shows bytes.)
        {"bytes that are not UTF-8 in a parameter", jsonResponse(200, "{}", "text/html; x=\"\x9B" "31m\xFF\""),
         "UnsupportedContentType text/html;x=\\65533\\&31m\\65533 (Response {responseStatusCode = Status {statusCode "
         "= 200, statusMessage = \"OK\"}, responseHeaders = fromList [(\"Content-Type\",\"text/html; "
         "x=\\\"\\155\\&31m\\255\\\"\")], responseHttpVersion = HTTP/1.1, responseBody = \"{}\"})"},
        {"bad content type", jsonResponse(200, "{}", "json"),
         "InvalidContentTypeHeader (Response {responseStatusCode = Status {statusCode = 200, statusMessage = \"OK\"}, "
         "responseHeaders = fromList [(\"Content-Type\",\"json\")], responseHttpVersion = HTTP/1.1, responseBody = "
         "\"{}\"})"},
        {"missing key", jsonResponse(200, R"({"m":1})"),
         "DecodeFailure \"Error in $: key \\\"n\\\" not found\" (Response {responseStatusCode = Status {statusCode = "
         "200, statusMessage = \"OK\"}, responseHeaders = fromList [(\"Content-Type\",\"application/json\")], "
         "responseHttpVersion = HTTP/1.1, responseBody = \"{\\\"m\\\":1}\"})"},
    };
    for (const Case& c : cases) {
        FakeTransport fake;
        fake.answer(c.response);
        const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
        ClientCall<std::string> call = getCall();
        call.request.requestHeaders.emplace_back("Authorization", "Bearer syt_secret");
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, call); });
        EXPECT_EQ(std::string(error.what()), c.text) << c.name;
        ASSERT_NE(error.response(), nullptr);
        EXPECT_EQ(*error.response(), c.response) << c.name;
        const auto either = matrixApiClientRunClientEither(client, call);
        ASSERT_EQ(either.index(), 0u) << c.name;
        EXPECT_EQ(std::get<0>(either), error) << c.name;
    }
}

TEST(ClientRunTest, FailureResponseKeepsStatusAndBodyForCallers) {
    FakeTransport fake;
    fake.answer(jsonResponse(401, R"({"errcode":"M_UNKNOWN_TOKEN"})", "application/json", "Unauthorized"));
    const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
    const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, getCall()); });
    EXPECT_EQ(error.failureStatusCode(), 401);
    EXPECT_EQ(error.response()->responseBody, R"({"errcode":"M_UNKNOWN_TOKEN"})");
}

TEST(ClientRunTest, RedactingRunnerNeverShowsEitherBody) {
    CapturedLog log;
    const std::vector<Response> answers = {
        jsonResponse(403, R"({"errcode":"M_FORBIDDEN","access_token":"syt_secret"})", "application/json", "Forbidden"),
        jsonResponse(200, R"({"access_token":"syt_secret"})"),
        jsonResponse(200, R"({"access_token":"syt_secret")"),
        jsonResponse(200, R"({"access_token":"syt_secret"})", "text/plain"),
    };
    for (const Response& answer : answers) {
        FakeTransport fake;
        fake.answer(answer);
        const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClientRedacted(client, loginLikeCall()); });
        const std::string text = error.what();
        EXPECT_EQ(text.find("syt_secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_NE(text.find("responseBody = <REDACTED>"), std::string::npos) << text;
        const auto either = matrixApiClientRunClientEitherRedacted(client, loginLikeCall());
        ASSERT_EQ(either.index(), 0u);
        EXPECT_EQ(std::string(std::get<0>(either).what()), text);
    }
    EXPECT_EQ(log.all().find("hunter2"), std::string::npos);
    EXPECT_NE(log.all().find("\"<REDACTED LAZY BYTE STRING>\""), std::string::npos);
}

TEST(ClientRunTest, TransportFailureIsAConnectionErrorAfterTheLogLine) {
    CapturedLog log;
    FakeTransport fake(&log);
    fake.onSend([](const TransportRequest&) -> Response { throw TransportError("Couldn't connect to server"); });
    const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
    const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, getCall()); });
    EXPECT_EQ(std::string(error.what()), "ConnectionError \"Couldn't connect to server\"");
    EXPECT_EQ(error.response(), nullptr);
    EXPECT_EQ(fake.sent().at(0).logLinesBefore, 1u);
}

// A caller that may not send twice tells the user whether the request may have been acted on:
// only a request that never went out, or a refusal in the Matrix error form, certainly was not.
TEST(ClientRunTest, ARequestMayHaveActedUnlessItNeverWentOutOrWasRefusedWithAnErrorCode) {
    struct Case {
        std::string name;
        std::function<Response(const TransportRequest&)> send;
        bool mayHaveActed;
    };
    const auto answering = [](Response response) {
        return [response](const TransportRequest&) { return response; };
    };
    const auto failing = [](RequestReach reach) {
        return [reach](const TransportRequest&) -> Response { throw TransportError("Timeout was reached", reach); };
    };
    const std::string html = "<html><body>Bad Gateway</body></html>";
    for (const Case& c : std::vector<Case>{
             {"nothing sent", failing(RequestReach::notSent), false},
             {"a transfer failed after it may have gone out", failing(RequestReach::maybeSent), true},
             {"403 M_FORBIDDEN", answering(jsonResponse(403, R"({"errcode":"M_FORBIDDEN","error":"no"})")), false},
             {"401 M_UNKNOWN_TOKEN", answering(jsonResponse(401, R"({"errcode":"M_UNKNOWN_TOKEN"})")), false},
             {"429 M_LIMIT_EXCEEDED", answering(jsonResponse(429, R"({"errcode":"M_LIMIT_EXCEEDED"})")), false},
             {"404 from a proxy, in HTML", answering(jsonResponse(404, html, "text/html")), true},
             {"400 without errcode", answering(jsonResponse(400, R"({"error":"bad"})")), true},
             {"400 whose errcode is no text", answering(jsonResponse(400, R"({"errcode":400})")), true},
             {"500 with an errcode", answering(jsonResponse(500, R"({"errcode":"M_UNKNOWN"})")), true},
             {"502 in HTML", answering(jsonResponse(502, html, "text/html")), true},
             {"201", answering(jsonResponse(201, R"({"n":"x"})")), true},
             {"200 {}", answering(jsonResponse(200, "{}")), true},
             {"200 with an empty body", answering(jsonResponse(200, "", "")), true},
             {"200 in HTML", answering(jsonResponse(200, html, "text/html")), true},
         }) {
        SCOPED_TRACE(c.name);
        FakeTransport fake;
        fake.onSend(c.send);
        const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
        const ClientError error = clientErrorOf([&] { matrixApiClientRunClient(client, getCall()); });
        EXPECT_EQ(error.requestMayHaveActed(), c.mayHaveActed) << error.what();
    }
}

TEST(ClientRunTest, AnAdditionFollowsTheTextAndChangesNothingElse) {
    const ClientError failure(ConnectionError{"Timeout was reached", RequestReach::notSent}, true);
    const ClientError added(failure, ": and so on");
    EXPECT_EQ(std::string(added.what()), "ConnectionError \"Timeout was reached\": and so on");
    EXPECT_EQ(added, failure);
    EXPECT_FALSE(added.requestMayHaveActed());
}

TEST(ClientRunTest, CancellationIsNeverAClientError) {
    FakeTransport fake;
    fake.onSend([](const TransportRequest&) -> Response { throw Cancelled(); });
    const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
    EXPECT_THROW(matrixApiClientRunClient(client, getCall()), Cancelled);
    EXPECT_THROW(matrixApiClientRunClientEither(client, getCall()), Cancelled);
}

TEST(ClientRunTest, HeaderThatWouldInjectIsRefusedBeforeAnythingIsSent) {
    CapturedLog log;
    FakeTransport fake;
    fake.answer(jsonResponse(200, R"({"n":"ok"})"));
    const MatrixApiClient client = newMatrixApiClientWithTransport(HomeServer{"example.org"}, fake.transport());
    const std::vector<Header> malformed = {
        {"Authorization", "a\r\nX-Evil: 1"}, {"Authorization", "a\nb"}, {"Authorization", std::string("a\0b", 3)},
        // A name that is no token would not be masked in the log line as an Authorization header.
        {"Authorization ", "Bearer syt_secret"}, {"X\r\nY", "1"}, {"", "1"}};
    for (const Header& header : malformed) {
        ClientCall<std::string> call = getCall();
        call.request.requestHeaders.push_back(header);
        EXPECT_THROW(matrixApiClientRunClient(client, call), std::invalid_argument) << header.first;
    }
    EXPECT_TRUE(fake.sent().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(StopTokenScopeTest, InstallsAndRestores) {
    EXPECT_FALSE(currentStopToken().stop_possible());
    std::stop_source source;
    {
        StopTokenScope scope(source.get_token());
        EXPECT_TRUE(currentStopToken().stop_possible());
        source.request_stop();
        EXPECT_TRUE(currentStopToken().stop_requested());
    }
    EXPECT_FALSE(currentStopToken().stop_possible());
}

}  // namespace
}  // namespace corvane::matrixapi
