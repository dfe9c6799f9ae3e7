/*
 * Checks the reading, writing and rendering of the homeserver's error body. There are two ways in:
 * decodeErrorResponseBody takes raw text and gives nothing when it does not fit, while
 * parseErrorResponse takes parsed JSON and throws with the path of the fault. The encoders must
 * give text that the parsers read back to an equal value.
 */
#include "Corvane/Bot/Jobs/Handlers/SendReaction.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::bot::jobs::handlers {
namespace {

using corvane::testing::failureOf;

const ErrorResponse duplicate{"M_UNKNOWN", "Can't send same reaction twice"};

TEST(ErrorResponseTest, ReadsTheTwoMembersAndIgnoresTheRest) {
    struct Case {
        std::string body;
        std::optional<ErrorResponse> expected;
    };
    const std::vector<Case> cases = {
        {R"({"errcode":"M_UNKNOWN","error":"Can't send same reaction twice"})", duplicate},
        {R"({"error":"Can't send same reaction twice","errcode":"M_UNKNOWN"})", duplicate},
        {"{\"errcode\":\"M_UNKNOWN\",\"error\":\"Can't send same reaction twice\"}\n", duplicate},
        {R"( {"errcode":"M_UNKNOWN","error":"Can\u0027t send same reaction twice"} )", duplicate},
        {R"({"tag":"x","retry_after_ms":5,"errcode":"M_UNKNOWN","nested":{"a":[]},"error":"Can't send same reaction twice"})",
         duplicate},
        {R"({"errcode":"","error":""})", ErrorResponse{"", ""}},
        {"", std::nullopt},
        {"<html>Bad Request</html>", std::nullopt},
        {R"({"errcode":"M_UNKNOWN","error":"x"} trailing)", std::nullopt},
        {R"({"ErrorResponse":{"errcode":"M_UNKNOWN","error":"x"}})", std::nullopt},
        {R"({"Errcode":"M_UNKNOWN","Error":"x"})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeErrorResponseBody(c.body), c.expected) << c.body;
}

TEST(ErrorResponseTest, ReadingFailures) {
    // Used for faults of the object itself, which are reported at the root path. A member of the
    // wrong type is reported at its own path instead, such as $.errcode.
    const std::string prefix = "Error in $: parsing Corvane.Bot.Jobs.Handlers.SendReaction.ErrorResponse(ErrorResponse) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // An empty object lacks both members but names only errcode, so errcode is looked up before
    // error.
    const std::vector<Case> cases = {
        {"[]", prefix + "expected Object, but encountered Array"},
        {R"("M_UNKNOWN")", prefix + "expected Object, but encountered String"},
        {"true", prefix + "expected Object, but encountered Boolean"},
        {"{}", prefix + "key \"errcode\" not found"},
        {R"({"error":"x"})", prefix + "key \"errcode\" not found"},
        {R"({"errcode":"M_UNKNOWN"})", prefix + "key \"error\" not found"},
        {R"({"errcode":null,"error":"x"})", "Error in $.errcode: parsing Text failed, expected String, but encountered Null"},
        {R"({"errcode":1,"error":"x"})", "Error in $.errcode: parsing Text failed, expected String, but encountered Number"},
        {R"({"errcode":"M","error":null})", "Error in $.error: parsing Text failed, expected String, but encountered Null"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf([&] { parseErrorResponse(json::parse(c.input)); }), c.text) << c.input;
    // The first element is good, so the path must carry the index of the second, $[1].
    EXPECT_EQ(failureOf([] { parseErrorResponseList(json::parse(R"([{"errcode":"a","error":"b"},{}])")); }),
              "Error in $[1]: parsing Corvane.Bot.Jobs.Handlers.SendReaction.ErrorResponse(ErrorResponse) failed, "
              "key \"errcode\" not found");
}

TEST(ErrorResponseTest, WritesCompactlyAndReadsBack) {
    const std::string text = R"({"errcode":"M_UNKNOWN","error":"Can't send same reaction twice"})";
    // The text is compared exactly, which fixes the member order, errcode before error, and the
    // absence of spaces.
    EXPECT_EQ(json::encode(encodeErrorResponse(duplicate)), text);
    EXPECT_EQ(parseErrorResponse(json::parse(text)), duplicate);
    EXPECT_EQ(json::encode(encodeErrorResponse(ErrorResponse{"", ""})), R"({"errcode":"","error":""})");
    EXPECT_EQ(json::encode(encodeErrorResponseList({})), "[]");
    EXPECT_EQ(parseErrorResponseList(json::parse("[" + text + "," + text + "]")),
              (std::vector<ErrorResponse>{duplicate, duplicate}));
}

TEST(ErrorResponseTest, Renders) {
    const std::string text =
        R"(ErrorResponse {errorResponseErrcode = "M_UNKNOWN", errorResponseError = "Can't send same reaction twice"})";
    EXPECT_EQ(show(duplicate), text);
    std::string nested;
    // At precedence 11 the record is wrapped in parentheses, as it would be when passed as an
    // argument.
    showsPrec(nested, 11, duplicate);
    EXPECT_EQ(nested, "(" + text + ")");
    // List elements are separated by a comma without a space and get no parentheses.
    EXPECT_EQ(show(std::vector<ErrorResponse>{duplicate, {"a", "b"}}),
              "[" + text + R"(,ErrorResponse {errorResponseErrcode = "a", errorResponseError = "b"}])");
}

}  // namespace
}  // namespace corvane::bot::jobs::handlers
