/*
 * Checks how a JSON value is decoded into text, lists and whole numbers, and how a failure says
 * where it happened. A decoder that meets a wrong value throws JsonDecodeError, and the atKey and
 * decodeList calls around it add their key or index as the error passes outward. The error text
 * therefore starts at the root, written $, and ends with the reason. Failing calls run through
 * failureText, and the tests compare the whole text, so a change of wording or path format shows
 * up here.
 */
#include "Corvane/Json/Decode.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::json {
namespace {

// The failure text of running f, or a test failure when it does not throw JsonDecodeError.
template <class F>
std::string failureText(F&& f) {
    // Only JsonDecodeError is caught; another exception type leaves this function and fails the
    // test by itself.
    try {
        f();
    } catch (const JsonDecodeError& e) {
        return e.what();
    }
    // ADD_FAILURE does not stop the test. The empty text returned next also differs from the
    // expected one, so the caller's comparison fails too and shows which call did not throw.
    ADD_FAILURE() << "no JsonDecodeError";
    return {};
}

// A key is written with a dot only if it starts with a letter and goes on with letters or digits.
// An underscore, dot, space, leading digit, non-ASCII byte or empty key calls for the bracketed
// form, where a quote or backslash gets a backslash before it.
TEST(JsonDecode, RenderPath) {
    struct Case {
        // Outermost element first: "chunk", 3, "content" gives $.chunk[3].content.
        std::vector<PathElement> path;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "$"},
        {{std::string("chunk"), std::size_t{3}, std::string("content")}, "$.chunk[3].content"},
        {{std::string("origin_server_ts")}, "$['origin_server_ts']"},
        {{std::string("m.relates_to"), std::string("rel_type")}, "$['m.relates_to']['rel_type']"},
        {{std::string("")}, "$['']"},
        {{std::string("a1B2")}, "$.a1B2"},
        {{std::string("1a")}, "$['1a']"},
        {{std::string("it's")}, R"($['it\'s'])"},
        {{std::string("back\\slash")}, R"($['back\\slash'])"},
        {{std::string("with space")}, "$['with space']"},
        {{std::string("\xc3\xa9t\xc3\xa9")}, "$['\xc3\xa9t\xc3\xa9']"},
        {{std::size_t{0}, std::size_t{12}}, "$[0][12]"},
    };
    for (const Case& c : cases) EXPECT_EQ(renderPath(c.path), c.expected);
}

TEST(JsonDecode, ErrorTextFollowsThePathAsItGrows) {
    JsonDecodeError error("boom");
    EXPECT_STREQ(error.what(), "Error in $: boom");
    // The path grows from the inside out: index 2 goes in first, then the key is put in front of
    // it, which gives ['reply_to_media'][2]. The text from what() must follow each step, while
    // message() stays the bare reason.
    error.prepend(std::size_t{2});
    error.prepend(std::string("reply_to_media"));
    EXPECT_STREQ(error.what(), "Error in $['reply_to_media'][2]: boom");
    EXPECT_EQ(error.message(), "boom");
    ASSERT_EQ(error.path().size(), 2u);
}

TEST(JsonDecode, AtKeyAndAtIndexExtendTheFailurePath) {
    // The second event holds a number where text is wanted, so the failure arises three levels
    // deep, after the first event has decoded well.
    const Value value = parse(R"({"chunk":[{"type":"m.room.message"},{"type":7}]})");
    const auto decodeTypes = [&] {
        // atKey does no lookup; the function passed to it finds the member, and the key serves
        // only to extend the path. Here decodeText fails with an empty path, the inner atKey adds
        // "type", decodeList adds index 1 and the outer atKey adds "chunk".
        return atKey("chunk", [&] {
            return decodeList(*value.asObject()->find("chunk"), [](const Value& event) {
                return atKey("type", [&] { return decodeText(*event.asObject()->find("type")); });
            });
        });
    };
    EXPECT_EQ(failureText(decodeTypes),
              "Error in $.chunk[1].type: parsing Text failed, expected String, but encountered Number");
}

TEST(JsonDecode, Messages) {
    EXPECT_EQ(typeMismatch("Object", Value(Array{})), "expected Object, but encountered Array");
    EXPECT_EQ(typeMismatch("RoomId", Value()), "expected RoomId, but encountered Null");
    EXPECT_EQ(typeMismatch("Number", Value(false)), "expected Number, but encountered Boolean");
    // The helpers return plain text, so they nest: the result of keyNotFound becomes the reason
    // after "failed, ". Only fail, below, throws.
    EXPECT_EQ(parsingFailed("Corvane.Auth.Credentials(Credentials)", keyNotFound("access_token")),
              R"(parsing Corvane.Auth.Credentials(Credentials) failed, key "access_token" not found)");
    EXPECT_EQ(failureText([] { fail("plain"); }), "Error in $: plain");
}

TEST(JsonDecode, DecodeText) {
    EXPECT_EQ(decodeText(Value("")), "");
    EXPECT_EQ(decodeText(Value("m.text")), "m.text");
    EXPECT_EQ(failureText([] { decodeText(Value(Object{})); }),
              "Error in $: parsing Text failed, expected String, but encountered Object");
    EXPECT_EQ(failureText([] { decodeText(Value()); }),
              "Error in $: parsing Text failed, expected String, but encountered Null");
}

TEST(JsonDecode, ListsAndNonEmptyLists) {
    EXPECT_EQ(decodeList(parse(R"(["a","b"])"), decodeText), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(decodeList(parse("[]"), decodeText).empty());
    // Decoding stops at the first bad element: 1 at index 1 is reported, and true at index 2,
    // equally wrong, is not.
    EXPECT_EQ(failureText([] { decodeList(parse(R"(["a",1,true])"), decodeText); }),
              "Error in $[1]: parsing Text failed, expected String, but encountered Number");
    EXPECT_EQ(failureText([] { decodeList(parse("{}"), decodeText); }),
              "Error in $: parsing [] failed, expected Array, but encountered Object");

    EXPECT_EQ(decodeNonEmpty(parse(R"(["x"])"), decodeText).elements, std::vector<std::string>{"x"});
    // An empty list and a value that is no list are both reported under the name NonEmpty at the
    // list's own path. A bad element keeps the element decoder's message and gains only its index.
    EXPECT_EQ(failureText([] { decodeNonEmpty(parse("[]"), decodeText); }),
              "Error in $: parsing NonEmpty failed, unexpected empty list");
    EXPECT_EQ(failureText([] { decodeNonEmpty(parse("null"), decodeText); }),
              "Error in $: parsing NonEmpty failed, expected Array, but encountered Null");
    EXPECT_EQ(failureText([] { decodeNonEmpty(parse(R"(["x",null])"), decodeText); }),
              "Error in $[1]: parsing Text failed, expected String, but encountered Null");
}

// What counts is the value, not the spelling: 1.50e1 is 150 times ten to the -1, so it reads as
// 15, and 100e-2 reads as 1. Zero loses its sign and may have a negative exponent of any size.
TEST(JsonDecode, IntegerReaderAcceptsWholeNumbersOfAnySize) {
    struct Case {
        std::string text;
        bool negative;
        std::string digits;
    };
    const Case cases[] = {
        {"42", false, "42"},
        {"1700000000123", false, "1700000000123"},
        {"-5", true, "5"},
        {"0", false, "0"},
        {"-0.0", false, "0"},
        {"1.0", false, "1"},
        {"1.50e1", false, "15"},
        {"100e-2", false, "1"},
        {"123456789012345678901234567890", false, "123456789012345678901234567890"},
        {"1e1024", false, "1" + std::string(1024, '0')},
        {"10e1024", false, "1" + std::string(1025, '0')},
        {"1.0e1025", false, "1" + std::string(1025, '0')},
        {"1.5e1025", false, "15" + std::string(1024, '0')},
        {"0e-99999999999999999999", false, "0"},
        {"-0.0e-9223372036854775808", false, "0"},
    };
    for (const Case& c : cases) {
        const Number n = parseJsonInteger(parse(c.text));
        EXPECT_EQ(n.negative, c.negative) << c.text;
        EXPECT_EQ(n.coefficient, c.digits) << c.text;
        // The zeros are written out in the coefficient, so the exponent left over is 0 even for
        // 1e1024, which gives a 1 and 1024 zeros.
        EXPECT_EQ(n.exponent, 0) << c.text;
    }
}

// The limit of 1024 applies to the exponent left once the fraction digits have moved into the
// coefficient: 1.0e1025 is 10 times ten to the 1024 and passes, while 1e1025 does not. It holds
// for zero as well, so 0e2000 fails. Exponents beyond 64 bits must be reported exactly: three
// fraction digits turn 99999999999999999999999999 into 99999999999999999999999996.
TEST(JsonDecode, IntegerReaderFailures) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"1.5", "unexpected floating number 1.5"},
        {"-1.5", "unexpected floating number -1.5"},
        {"0.05", "unexpected floating number 5.0e-2"},
        {"1.50", "unexpected floating number 1.5"},
        {"1e-1000000", "unexpected floating number 1.0e-1000000"},
        {"1e1025", "found a number with exponent 1025, but it must not be greater than 1024"},
        {"1e1000000", "found a number with exponent 1000000, but it must not be greater than 1024"},
        {"0e2000", "found a number with exponent 2000, but it must not be greater than 1024"},
        {"1e99999999999999999999", "found a number with exponent 99999999999999999999, but it must not be greater than 1024"},
        {"0e99999999999999999999", "found a number with exponent 99999999999999999999, but it must not be greater than 1024"},
        {"-0.000e+99999999999999999999999999",
         "found a number with exponent 99999999999999999999999996, but it must not be greater than 1024"},
        {"1e9223372036854775808", "found a number with exponent 9223372036854775808, but it must not be greater than 1024"},
        {"1e-99999999999999999999", "unexpected floating number 1.0e-99999999999999999999"},
        {"-12.50e-9223372036854775807", "unexpected floating number -1.25e-9223372036854775806"},
        {"\"17\"", "expected Number, but encountered String"},
        {"true", "expected Number, but encountered Boolean"},
        {"null", "expected Number, but encountered Null"},
    };
    for (const Case& c : cases) {
        // Parsed outside the lambda, so failureText sees only errors from parseJsonInteger.
        const Value value = parse(c.text);
        EXPECT_EQ(failureText([&] { parseJsonInteger(value); }), "Error in $: parsing Integer failed, " + c.message)
            << c.text;
    }
}

}  // namespace
}  // namespace corvane::json
