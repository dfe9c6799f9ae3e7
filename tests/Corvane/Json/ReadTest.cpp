/*
 * Feeds JSON texts to parse and checks what comes back: the held form of numbers, the UTF-8 bytes
 * of strings, the contents of arrays and objects, or the exact text of a failure. failureOf turns
 * a thrown JsonDecodeError into its message, while stringOf and arrayDepth reduce a parsed value
 * to something easy to compare. Numbers are checked field by field for the form held and through
 * == for the value, since different forms can be equal. Failure tests compare positions as well as
 * wording, so a change in where the reader stops shows up here.
 */
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/HeldNumber.h"
#include "Corvane/Json/Value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane::json {
namespace {

// Returns the message alone and checks on the way that the path is empty and that what() is that
// message behind "Error in $: ". A text that parses marks the test failed and yields an empty
// string, so the caller's comparison reports it with its own context too.
std::string failureOf(std::string_view text) {
    try {
        parse(text);
    } catch (const JsonDecodeError& e) {
        EXPECT_TRUE(e.path().empty());
        EXPECT_EQ(std::string(e.what()), "Error in $: " + e.message());
        return e.message();
    }
    // ADD_FAILURE lets the function go on to its return. A fatal ASSERT_ macro would not compile
    // here, as it returns void.
    ADD_FAILURE() << "parsed without failure";
    return {};
}

// The reference may point into value, so it is good for just as long as value lives. The tests use
// it within the one expression that holds the parsed temporary; keeping it past that statement
// would leave it dangling.
const std::string& stringOf(const Value& value) {
    // Static, so that the returned reference outlives the call.
    static const std::string none = "<not a string>";
    return value.asString() ? *value.asString() : none;
}

// The coefficient is the written digits without the point and without leading zeros, trailing
// zeros kept; the exponent is the written one less the number of fraction digits. So 2.5e-3 is
// held as 25 with -3 - 1 = -4, and -12.340 as 12340 with -3. Zero loses its sign but keeps its
// exponent.
TEST(JsonRead, NumbersKeepCoefficientAndExponentAsWritten) {
    struct Case {
        std::string text;
        bool negative;
        std::string coefficient;
        Exponent exponent;
    };
    // The shift for the fraction reaches both ends of the 64-bit range: 1.00e9223372036854775809
    // has two fraction digits and lands on maxExp, 1.5e-9223372036854775807 has one and lands on
    // minExp.
    constexpr auto maxExp = std::numeric_limits<std::int64_t>::max();
    constexpr auto minExp = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"100", false, "100", 0},
        {"1.50", false, "150", -2},
        {"15e1", false, "15", 1},
        {"1.0e1025", false, "10", 1024},
        {"1e400", false, "1", 400},
        {"1E+2", false, "1", 2},
        {"2.5e-3", false, "25", -4},
        {"-12.340", true, "12340", -3},
        {"0.05", false, "5", -2},
        {"10.05", false, "1005", -2},
        {"0", false, "0", 0},
        {"-0", false, "0", 0},
        {"-0.0", false, "0", -1},
        {"0e5", false, "0", 5},
        {"123456789012345678901234567890", false, "123456789012345678901234567890", 0},
        {"-1700000000000", true, "1700000000000", 0},
        {"1e000000000000000000000000000003", false, "1", 3},
        {"1e4611686018427387904", false, "1", std::int64_t{1} << 62},
        {"1.5e-4611686018427387904", false, "15", -(std::int64_t{1} << 62) - 1},
        // Exponents of any size, held exactly.
        {"1e4611686018427387905", false, "1", (std::int64_t{1} << 62) + 1},
        {"1e9223372036854775807", false, "1", maxExp},
        {"1e9223372036854775808", false, "1", heldExponent("9223372036854775808")},
        {"1.00e9223372036854775809", false, "100", maxExp},
        {"1.5e-9223372036854775807", false, "15", minExp},
        {"1.5e-9223372036854775808", false, "15", heldExponent("-9223372036854775809")},
        {"1e99999999999999999999", false, "1", heldExponent("99999999999999999999")},
        {"1e-99999999999999999999", false, "1", heldExponent("-99999999999999999999")},
        {"-123456789012345678901234567890.5E+99999999999999999999", true, "1234567890123456789012345678905",
         heldExponent("99999999999999999998")},
        {"0e99999999999999999999", false, "0", heldExponent("99999999999999999999")},
        {"-0.000e+99999999999999999999999999", false, "0", heldExponent("99999999999999999999999996")},
        {"1e000000000000000000000000000000000099999999999999999999", false, "1", heldExponent("99999999999999999999")},
    };
    for (const Case& c : cases) {
        const Value value = parse(c.text);
        const Number* number = value.asNumber();
        // Fatal, since the lines below dereference the pointer.
        ASSERT_NE(number, nullptr) << c.text;
        EXPECT_EQ(number->negative, c.negative) << c.text;
        EXPECT_EQ(number->coefficient, c.coefficient) << c.text;
        EXPECT_EQ(number->exponent, c.exponent) << c.text;
    }
    // Here == goes by value: 1.50 is held as 150e-2 and 1.5 as 15e-1, yet they are equal. The
    // field checks above are what pins the held form.
    EXPECT_EQ(parse("1.50"), parse("1.5"));
    EXPECT_EQ(parse("0"), parse("-0.0"));
    EXPECT_EQ(parse("1e2"), parse("100"));
    // The factor ten in the coefficient makes up for the exponent that is one lower. Neither
    // exponent fits in 64 bits, so the comparison has to work on exponents of arbitrary size.
    EXPECT_EQ(parse("1e99999999999999999999"), parse("10e99999999999999999998"));
    EXPECT_NE(parse("1e99999999999999999999"), parse("1e99999999999999999998"));
    EXPECT_EQ(parse("0e99999999999999999999"), parse("0"));
}

// A high and a low surrogate escape in a row join into one character: D83D and DE00 give U+1F600,
// four bytes in UTF-8. A surrogate without its partner becomes U+FFFD (EF BF BD) instead of
// failing the read, and whatever follows it is still read normally.
TEST(JsonRead, StringEscapesAndSurrogates) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The string with a zero byte is built with its length, as a plain literal would end at that
    // byte. "A" stands in a literal of its own because it is a hex digit and would be taken into
    // the \xbd escape before it.
    const Case cases[] = {
        {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
        {R"("\u00e9\u00C9")", "\xc3\xa9\xc3\x89"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\ud83d")", "\xef\xbf\xbd"},                           // lone high surrogate
        {R"("\ud83dx")", "\xef\xbf\xbdx"},
        {R"("\ude00")", "\xef\xbf\xbd"},                           // lone low surrogate
        {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},                 // high then no low
        {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"\"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x91\x8d\x7f\"", "\xc3\xa9\xe2\x80\xa6\xf0\x9f\x91\x8d\x7f"},
        {"\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\"", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},  // U+FFFF, U+10FFFF
        {R"("")", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(stringOf(parse(c.text)), c.expected) << c.text;
}

TEST(JsonRead, LongStringsFindEverySpecialByte) {
    // The scanner skips plain bytes in blocks; a special byte must be found at any offset.
    for (std::size_t k = 0; k < 40; ++k) {
        const std::string before(k, 'a');
        // Together with before this makes 39 plain bytes, so the text keeps its length while the
        // special byte moves from the first place to the last.
        const std::string after(39 - k, 'b');
        EXPECT_EQ(stringOf(parse("\"" + before + "\\n" + after + "\"")), before + "\n" + after) << k;
        EXPECT_EQ(stringOf(parse("\"" + before + "\xc3\xa9" + after + "\"")), before + "\xc3\xa9" + after) << k;
        // The closing quote is a special byte as well; here the string's length varies with k.
        EXPECT_EQ(stringOf(parse("\"" + before + "\"")), before) << k;
        // The opening quote takes byte 0, so the byte after k plain ones is at offset k + 1.
        const std::string at = " (byte " + std::to_string(k + 1) + ")";
        // The first 53 characters are the fault without its position, which the next check looks
        // at from the other end of the message.
        EXPECT_EQ(failureOf("\"" + before + "\x01" + after + "\"").substr(0, 53),
                  "Failed reading: unescaped control character in string")
            << k;
        EXPECT_TRUE(failureOf("\"" + before + "\x01" + after + "\"").ends_with(at)) << k;
        EXPECT_TRUE(failureOf("\"" + before + "\xff" + after + "\"").ends_with(at)) << k;
    }
}

// Space, tab, carriage return and line feed may stand before, between and after the tokens. An
// empty object reads the same with a space inside the braces as an empty array does without one.
TEST(JsonRead, ReadsStructureWithWhitespace) {
    const Value value = parse(" \t\r\n{ \"a\" : [ 1 , true , false , null , \"s\" ] , \"b\" : { } , \"c\":[] } \n");
    const Object* object = value.asObject();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->size(), 3u);
    const Array* a = object->find("a")->asArray();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->size(), 5u);
    EXPECT_EQ((*a)[0], Value(Number::fromInt64(1)));
    EXPECT_EQ((*a)[1], Value(true));
    EXPECT_EQ((*a)[2], Value(false));
    EXPECT_TRUE((*a)[3].isNull());
    EXPECT_EQ((*a)[4], Value("s"));
    EXPECT_EQ(*object->find("b"), Value(Object{}));
    EXPECT_EQ(*object->find("c"), Value(Array{}));
}

// Of several members with one key the first written stays, in nested objects too: the outer "a"
// keeps its object although 3 comes later, and within it "x" keeps "first".
TEST(JsonRead, FirstOccurrenceOfARepeatedKeyWins) {
    const Value value = parse(R"({"b":1,"a":{"x":"first","x":"second"},"b":2,"a":3})");
    const Object& object = *value.asObject();
    ASSERT_EQ(object.size(), 2u);
    // Members are held sorted by key, so "a" comes first although "b" was written before it.
    EXPECT_EQ(object.members()[0].key, "a");
    EXPECT_EQ(*object.find("b"), Value(Number::fromInt64(1)));
    const Object& inner = *object.find("a")->asObject();
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(*inner.find("x"), Value("first"));
}

// Lines and columns count from 1, bytes from 0. Running out of input is reported one past the last
// byte, so "[1,2" fails at byte 4. A bad escape is reported at its backslash and a leading zero at
// the zero, while an incomplete number is reported where the missing digit should be.
TEST(JsonRead, SyntaxErrorsGivePositionAndFault) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "unexpected end of input at line 1, column 1 (byte 0)"},
        {"  ", "unexpected end of input at line 1, column 3 (byte 2)"},
        {"[1,2", "unexpected end of input at line 1, column 5 (byte 4)"},
        {"{\"a\":1} x", "unexpected data after the JSON value at line 1, column 9 (byte 8)"},
        {"{}{}", "unexpected data after the JSON value at line 1, column 3 (byte 2)"},
        {"[1] /* c */", "unexpected data after the JSON value at line 1, column 5 (byte 4)"},
        {"// c\n1", "unexpected character at line 1, column 1 (byte 0)"},
        {"[1,]", "unexpected character at line 1, column 4 (byte 3)"},
        {"[01]", "invalid number (leading zero) at line 1, column 2 (byte 1)"},
        {"-01", "invalid number (leading zero) at line 1, column 2 (byte 1)"},
        {"+1", "unexpected character at line 1, column 1 (byte 0)"},
        {".5", "unexpected character at line 1, column 1 (byte 0)"},
        {"1.", "invalid number at line 1, column 3 (byte 2)"},
        {"1.e3", "invalid number at line 1, column 3 (byte 2)"},
        {"1e", "invalid number at line 1, column 3 (byte 2)"},
        {"1e+", "invalid number at line 1, column 4 (byte 3)"},
        {"-", "unexpected end of input at line 1, column 2 (byte 1)"},
        {"-a", "invalid number at line 1, column 2 (byte 1)"},
        {"[1e-99999999999999999999", "unexpected end of input at line 1, column 25 (byte 24)"},
        {"1e99999999999999999999x", "unexpected data after the JSON value at line 1, column 23 (byte 22)"},
        {"NaN", "unexpected character at line 1, column 1 (byte 0)"},
        {"True", "unexpected character at line 1, column 1 (byte 0)"},
        {"tru", "unexpected end of input at line 1, column 4 (byte 3)"},
        {"nulL", "unexpected character at line 1, column 4 (byte 3)"},
        {"\xef\xbb\xbf{}", "unexpected character at line 1, column 1 (byte 0)"},
        {"\f1", "unexpected character at line 1, column 1 (byte 0)"},
        {"{'a':1}", "expected a string key at line 1, column 2 (byte 1)"},
        {"{\"a\",1}", "expected ':' at line 1, column 5 (byte 4)"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at line 1, column 8 (byte 7)"},
        {"{\"a\":1,}", "expected a string key at line 1, column 8 (byte 7)"},
        {"[1 2]", "expected ',' or ']' at line 1, column 4 (byte 3)"},
        {"\"abc", "unexpected end of input at line 1, column 5 (byte 4)"},
        {"\"a\tb\"", "unescaped control character in string at line 1, column 3 (byte 2)"},
        {"\"a\nb\"", "unescaped control character in string at line 1, column 3 (byte 2)"},
        {"\"\x1f\"", "unescaped control character in string at line 1, column 2 (byte 1)"},
        {R"("\x")", "invalid escape sequence at line 1, column 2 (byte 1)"},
        {R"("\U0041")", "invalid escape sequence at line 1, column 2 (byte 1)"},
        {R"("ab\u12g4")", "invalid escape sequence at line 1, column 4 (byte 3)"},
        {R"("\u12")", "invalid escape sequence at line 1, column 2 (byte 1)"},
        {"{\n  \"a\": tru\n}", "unexpected character at line 2, column 11 (byte 12)"},
        {"[\"\xc3\xa9\" x]", "expected ',' or ']' at line 1, column 6 (byte 6)"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.text), "Failed reading: " + c.message) << c.text;
}

// The position is that of the sequence's first byte, even when a later byte is the wrong one: E2
// 82 28 fails at E2, not at 28. Four bytes stand before each sequence in the loop, hence byte 4.
TEST(JsonRead, RejectsInvalidUtf8InStrings) {
    const std::string sequences[] = {
        "\xc0\xaf",          // overlong "/"
        "\xc1\xbf",          // overlong
        "\xe0\x80\xaf",      // overlong three bytes
        "\xf0\x80\x80\xaf",  // overlong four bytes
        "\xed\xa0\x80",      // UTF-16 surrogate D800 encoded in UTF-8
        "\xed\xbf\xbf",      // surrogate DFFF
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",
        "\xc3\x28",          // bad continuation byte
        "\xe2\x82\x28",
        "\x80",              // continuation byte without a lead
        "\xff",
        "\xe2\x82",          // cut short by the closing quote
    };
    for (const std::string& bytes : sequences) {
        EXPECT_EQ(failureOf("[\"ab" + bytes + "\"]"), "Failed reading: invalid UTF-8 at line 1, column 5 (byte 4)")
            << testing::PrintToString(bytes);
    }
    // When the input ends in the middle of a character, the fault is the invalid UTF-8 and not the
    // unexpected end of input.
    EXPECT_EQ(failureOf("\"\xe2\x82"), "Failed reading: invalid UTF-8 at line 1, column 2 (byte 1)");
}

// Parsed texts may hold secrets and failure messages may end up in logs, so a message gives a
// fixed description and a position. The whole message is compared, which makes a quoted piece of
// input fail the test.
TEST(JsonRead, FailureTextNeverQuotesTheInput) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"password":"hunter2" "x"})", "Failed reading: expected ',' or '}' at line 1, column 23 (byte 22)"},
        {R"({"access_token":"syt_secret_token"} trailing)",
         "Failed reading: unexpected data after the JSON value at line 1, column 37 (byte 36)"},
        {"{\"password\":\"hunter2\x01\"}",
         "Failed reading: unescaped control character in string at line 1, column 21 (byte 20)"},
        {R"({"password":hunter2})", "Failed reading: unexpected character at line 1, column 13 (byte 12)"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.text), c.message);
}

// Follows the first element downwards in a loop, so the depth of the value costs no call stack.
// "[[]]" gives 2 and "[1]" gives 1; branches behind a first element are not looked at.
std::size_t arrayDepth(const Value& value) {
    std::size_t depth = 0;
    const Value* v = &value;
    while (const Array* array = v->asArray()) {
        ++depth;
        // The empty array has been counted by now; calling front() on it would be undefined.
        if (array->empty()) break;
        v = &array->front();
    }
    return depth;
}

// The limit itself is still accepted, for arrays and objects alike; one level more fails.
TEST(JsonRead, NestingUpToTheLimitReadsAndDeeperFails) {
    const std::string deepest = std::string(maxDepth, '[') + std::string(maxDepth, ']');
    EXPECT_EQ(arrayDepth(parse(deepest)), maxDepth);

    std::string objects;
    // One level per round. The innermost value is a plain 1, which adds no level of its own.
    for (std::size_t i = 0; i < maxDepth; ++i) objects += "{\"a\":";
    objects += "1";
    objects += std::string(maxDepth, '}');
    EXPECT_NO_THROW(parse(objects));

    const std::string tooDeep = std::string(maxDepth + 1, '[') + std::string(maxDepth + 1, ']');
    // The bracket that goes too deep is the 10001st, at byte 10000. The expected text spells the
    // limit out, so a change of maxDepth must be made here as well.
    EXPECT_EQ(failureOf(tooDeep), "Failed reading: nesting deeper than 10000 levels at line 1, column 10001 (byte 10000)");
    // Far past the limit, and unclosed: still a clean failure.
    EXPECT_EQ(failureOf(std::string(1000000, '[')),
              "Failed reading: nesting deeper than 10000 levels at line 1, column 10001 (byte 10000)");
}

}  // namespace
}  // namespace corvane::json
