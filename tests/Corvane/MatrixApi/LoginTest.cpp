/*
 * Checks the JSON and show forms of LoginRequest and LoginResponse in both directions. Successful
 * values go through encode, parse and comparison, while bad input goes through small helpers that
 * turn a JsonDecodeError into its text for an exact match. Beyond the shape of the JSON, the tests
 * hold two rules about secrets: show prints a redaction mark in place of the password or access
 * token, and a decoding error does not repeat the token.
 */
#include "Corvane/MatrixApi/Login.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

// Takes only the two parts that vary, since the login type has a single value in these tests.
LoginRequest request(std::string user, std::string password) {
    return LoginRequest{MLoginPasswordTypeOneOfT::MLoginPasswordTypeOneOf(), Username{std::move(user)},
                        Password{std::move(password)}};
}

// Returns the error text, or "<decoded>" when nothing was thrown, so an input that is wrongly
// accepted shows up as a plain text mismatch. Only JsonDecodeError is caught; another exception
// type escapes and fails the test.
std::string decodeFailure(LoginResponse (*decode)(const json::Value&), std::string_view text) {
    try {
        decode(json::parse(text));
    } catch (const json::JsonDecodeError& e) {
        return e.what();
    }
    return "<decoded>";
}

// Does the same for requests, which decodeFailure can't take because its function pointer must
// return a LoginResponse.
std::string requestFailure(std::string_view text) {
    try {
        parseLoginRequest(json::parse(text));
    } catch (const json::JsonDecodeError& e) {
        return e.what();
    }
    return "<decoded>";
}

TEST(LoginRequestTest, EncodesWithKeysInAscendingOrderAndNothingElse) {
    // Keys come out sorted, password before type before user, and not in the member order type,
    // user, password.
    EXPECT_EQ(json::encode(encodeLoginRequest(request("bot", "hunter2"))),
              R"({"password":"hunter2","type":"m.login.password","user":"bot"})");
    EXPECT_EQ(json::encode(encodeLoginRequest(request("", ""))), R"({"password":"","type":"m.login.password","user":""})");
}

TEST(LoginRequestTest, EscapesThePasswordAndReadsItBackIntact) {
    // Mixes characters that JSON must escape with some that it may leave alone. The slash after
    // \x01 also ends that hex escape, which in C++ would take in any hex digits that followed it.
    const std::string password = "q\"b\\t\tn\nr\r\x01/\xC3\xA9\x7F";
    const LoginRequest original = request("u\"s", password);
    const std::string text = json::encode(encodeLoginRequest(original));
    EXPECT_EQ(text, "{\"password\":\"q\\\"b\\\\t\\tn\\nr\\r\\u0001/\xC3\xA9\x7F\",\"type\":\"m.login.password\","
                    "\"user\":\"u\\\"s\"}");
    EXPECT_EQ(parseLoginRequest(json::parse(text)), original);
}

TEST(LoginRequestTest, ListForms) {
    EXPECT_EQ(json::encode(encodeLoginRequestList({})), "[]");
    EXPECT_EQ(parseLoginRequestList(encodeLoginRequestList({request("a", "1"), request("b", "2")})),
              (std::vector<LoginRequest>{request("a", "1"), request("b", "2")}));
    // The first element is valid, so the failure must name index 1. Its type is checked before the
    // absence of user and password is noticed.
    EXPECT_EQ(corvane::testing::failureOf([] {
                  parseLoginRequestList(json::parse(R"([{"type":"m.login.password","user":"a","password":"1"},{"type":1}])"));
              }),
              "Error in $[1].type: expected MEventTypeOneOf, but encountered Number");
    EXPECT_EQ(json::encode(encodeLoginRequestList({request("a", "1"), request("b", "2")})),
              R"([{"password":"1","type":"m.login.password","user":"a"},)"
              R"({"password":"2","type":"m.login.password","user":"b"}])");
}

TEST(LoginRequestTest, ReadingFailures) {
    const std::string prefix = "parsing Corvane.MatrixApi.LoginRequest(LoginRequest) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // The inputs fix the reading order type, user, password, with the first problem reported. So
    // {"user":1,"password":null} complains about the missing type and not about the two bad
    // values. The type must match m.login.password exactly, including case, and a different string
    // gives the same "encountered String" text as any other string would.
    const std::vector<Case> cases = {
        {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
        {"{}", "Error in $: " + prefix + "key \"type\" not found"},
        {R"({"user":1,"password":null})", "Error in $: " + prefix + "key \"type\" not found"},
        {R"({"LoginRequest":{"type":"m.login.password","user":"u","password":"p"}})",
         "Error in $: " + prefix + "key \"type\" not found"},
        {R"({"type":null})", "Error in $.type: expected MEventTypeOneOf, but encountered Null"},
        {R"({"type":"M.LOGIN.PASSWORD","user":"u","password":"p"})",
         "Error in $.type: expected MEventTypeOneOf, but encountered String"},
        {R"({"type":"m.login.token"})", "Error in $.type: expected MEventTypeOneOf, but encountered String"},
        {R"({"type":"m.login.password","user":null,"password":"p"})",
         "Error in $.user: parsing Text failed, expected String, but encountered Null"},
        {R"({"type":"m.login.password","password":"p"})", "Error in $: " + prefix + "key \"user\" not found"},
        {R"({"type":"m.login.password","user":"u","password":5})",
         "Error in $.password: parsing Text failed, expected String, but encountered Number"},
    };
    for (const Case& c : cases) EXPECT_EQ(requestFailure(c.input), c.text) << c.input;
    EXPECT_EQ(parseLoginRequest(json::parse(R"({"tag":"x","type":"m.login.password","user":"u","password":"p"})")),
              request("u", "p"));
}

TEST(LoginRequestTest, RenderingHidesThePassword) {
    // The user name stays readable; only the password is replaced, and without quotes, so the mark
    // can't be mistaken for a real string value.
    EXPECT_EQ(show(request("bot", "hunter2")),
              "LoginRequest {loginRequestType = MLoginPasswordType, loginRequestUser = Username {unUsername = "
              "\"bot\"}, loginRequestPassword = Password {unPassword = <REDACTED>}}");
}

TEST(LoginResponseTest, ReadsAnswerAndIgnoresFurtherMembers) {
    // The user id is split at the first colon, so "@bot:example.org:8448" gives the name bot and
    // the server example.org:8448 with its port. The separate home_server member is kept as it is,
    // even though it differs here, and an empty token is accepted.
    const LoginResponse r = parseLoginResponse(json::parse(
        R"({"user_id":"@bot:example.org:8448","device_id":"D","access_token":"","home_server":"other.org","well_known":{}})"));
    EXPECT_EQ(r, (LoginResponse{AccessToken{""}, HomeServer{"other.org"},
                                Mxid{Username{"bot"}, HomeServer{"example.org:8448"}}}));
}

TEST(LoginResponseTest, ReadingFailures) {
    const std::string prefix = "parsing Corvane.MatrixApi.LoginResponse(LoginResponse) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // Reading goes access_token, home_server, user_id and stops at the first problem, so the bad
    // user_id in {"user_id":5,"home_server":"h"} is not reached. The last two inputs show that
    // both halves of a user id must be non-empty. Keys with an underscore appear in the path as
    // ['access_token'], not after a dot.
    const std::vector<Case> cases = {
        {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
        {"\"x\"", "Error in $: " + prefix + "expected Object, but encountered String"},
        {"null", "Error in $: " + prefix + "expected Object, but encountered Null"},
        {"{}", "Error in $: " + prefix + "key \"access_token\" not found"},
        {R"({"user_id":5,"home_server":"h"})", "Error in $: " + prefix + "key \"access_token\" not found"},
        {R"({"Access_Token":"t","home_server":"h","user_id":"@u:h"})",
         "Error in $: " + prefix + "key \"access_token\" not found"},
        {R"({"access_token":1})",
         "Error in $['access_token']: parsing Text failed, expected String, but encountered Number"},
        {R"({"access_token":null,"home_server":"h","user_id":"@u:h"})",
         "Error in $['access_token']: parsing Text failed, expected String, but encountered Null"},
        {R"({"access_token":"t","user_id":"@u:h"})", "Error in $: " + prefix + "key \"home_server\" not found"},
        {R"({"access_token":"t","home_server":false,"user_id":"@u:h"})",
         "Error in $['home_server']: parsing Text failed, expected String, but encountered Boolean"},
        {R"({"access_token":"t","home_server":"h"})", "Error in $: " + prefix + "key \"user_id\" not found"},
        {R"({"access_token":"t","home_server":"h","user_id":null})",
         "Error in $['user_id']: expected Mxid, but encountered Null"},
        {R"({"access_token":"t","home_server":"h","user_id":"@:h"})",
         "Error in $['user_id']: Failed reading: Empty username"},
        {R"({"access_token":"t","home_server":"h","user_id":"@u:"})",
         "Error in $['user_id']: Failed reading: Empty home server"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeFailure(parseLoginResponse, c.input), c.text) << c.input;
}

TEST(LoginResponseTest, FailuresNeverQuoteTheToken) {
    // The token has already been read when the user id, which lacks the leading @, is rejected.
    // The expected text holds neither the token nor the rejected id.
    EXPECT_EQ(decodeFailure(parseLoginResponse, R"({"access_token":"syt_secret","home_server":"h","user_id":"nope"})"),
              "Error in $['user_id']: string");
}

TEST(LoginResponseTest, WritesKeysInFieldOrderAndReadsBack) {
    // Both servers carry a port, so the user id is written with two colons and reading it back
    // depends on splitting at the first one.
    const LoginResponse r{AccessToken{"t\"k"}, HomeServer{"h:8448"}, Mxid{Username{"u"}, HomeServer{"x.org:443"}}};
    const std::string text = json::encode(encodeLoginResponse(r));
    EXPECT_EQ(text, R"({"access_token":"t\"k","home_server":"h:8448","user_id":"@u:x.org:443"})");
    EXPECT_EQ(parseLoginResponse(json::parse(text)), r);
    EXPECT_EQ(json::encode(encodeLoginResponseList({})), "[]");
    EXPECT_EQ(parseLoginResponseList(json::parse("[" + text + "," + text + "]")), (std::vector<LoginResponse>{r, r}));
    // A lambda without captures converts to the function pointer that decodeFailure takes. The
    // call to front() is not reached, because the object is rejected before a list exists.
    EXPECT_EQ(decodeFailure([](const json::Value& v) { return parseLoginResponseList(v).front(); }, "{}"),
              "Error in $: parsing [] failed, expected Array, but encountered Object");
}

TEST(LoginResponseTest, RenderingHidesTheToken) {
    EXPECT_EQ(show(LoginResponse{AccessToken{"syt_secret"}, HomeServer{"h"}, Mxid{Username{"u"}, HomeServer{"h"}}}),
              "LoginResponse {loginResponseAccessToken = AccessToken {unAccessToken = <REDACTED>}, "
              "loginResponseHomeServer = HomeServer {unHomeServer = \"h\"}, loginResponseUserId = Mxid {mxidUsername = "
              "Username {unUsername = \"u\"}, mxidHomeServer = HomeServer {unHomeServer = \"h\"}}}");
}

}  // namespace
}  // namespace corvane::matrixapi
