/*
 * Checks the JSON text that the writer produces and that the reader gets an equal value back from
 * it. Tables pin the exact output for strings, with default and with terminal escaping, and for
 * numbers in the encoder's form and in the generic form. Further tests send texts through parse,
 * encode and parse again, among them 3000 generated numbers whose decimal point is also shifted by
 * hand. Equality of values is what these round trips rest on, as the text itself may change.
 */
#include "Corvane/Json/HeldNumber.h"
#include "Corvane/Json/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace corvane::json {
namespace {

// Encodes a bare Number, so the tables can use held forms directly without a Value around them.
std::string encodedNumber(const Number& n) {
    std::string out;
    encodeNumber(out, n);
    return out;
}

TEST(JsonWrite, StringEscapes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\b\f", R"("\u0008\u000c")"},
        {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"\xc2\x85\xc2\x9b\xc2\xa0", "\"\xc2\x85\xc2\x9b\xc2\xa0\""},  // C1 controls as well
        {"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80\""},
        {"\xff\xfe", "\"\xff\xfe\""},  // bytes are copied, not checked
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        std::string out;
        encodeString(out, c.text);
        EXPECT_EQ(out, c.expected) << testing::PrintToString(c.text);
        // The string as a whole value must come out the same as from encodeString.
        EXPECT_EQ(encode(Value(c.text)), c.expected);
    }
}

// The C1 controls U+0080 to U+009F are two bytes in UTF-8, C2 followed by 80 to 9F, so the writer
// has to look at the pair. A byte in that range after another lead byte, as in C3 85, belongs to
// an ordinary character and stays.
TEST(JsonWrite, TerminalEscapingAlsoEscapesDelAndTheC1ControlsAndReadsBackTheSame) {
    struct Case {
        std::string text;
        std::string expected;
        // False where the text is not valid UTF-8. The reader rejects such strings, so reading
        // back is skipped for them.
        bool utf8 = true;
    };
    const Case cases[] = {
        {"\x7f", R"("\u007f")"},
        {"\xc2\x85", R"("\u0085")"},
        {"\xc2\x9b[2J", R"("\u009b[2J")"},
        {"a\xc2\x80\xc2\x9f\x7f" "b", R"("a\u0080\u009f\u007fb")"},
        {"\"\\\n\x01\x1b", R"("\"\\\n\u0001\u001b")"},
        // U+00A0 on, and the bytes 0x80 to 0x9F inside other characters, are no controls.
        {"\xc2\xa0\xc2\xbf\xc3\x85\xe2\x80\x9b\xc3\xa9\xf0\x9f\x98\x80/",
         "\"\xc2\xa0\xc2\xbf\xc3\x85\xe2\x80\x9b\xc3\xa9\xf0\x9f\x98\x80/\""},
        {"\xc2", "\"\xc2\"", false},  // a lead byte at the end is copied as it is
        {"\xc2\x7f\xc2\xc2\x85", "\"\xc2\\u007f\xc2\\u0085\"", false},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        const std::string written = encode(Value(c.text), StringEscaping::Terminal);
        EXPECT_EQ(written, c.expected) << testing::PrintToString(c.text);
        if (c.utf8) {
            EXPECT_EQ(parse(written), Value(c.text)) << testing::PrintToString(c.text);
        }
    }
    // Keys too, and at any depth.
    Object inner;
    // Puts controls into a nested key and into a string below it, so the chosen escaping has to be
    // handed down through objects and arrays.
    inner.set("\xc2\x9b", Value(Array{Value("\x7f"), Value(Number::fromInt64(1))}));
    Object outer;
    outer.set("k\xc2\x85", Value(std::move(inner)));
    const Value value(std::move(outer));
    const std::string written = encode(value, StringEscaping::Terminal);
    EXPECT_EQ(written, R"({"k\u0085":{"\u009b":["\u007f",1]}})");
    EXPECT_EQ(parse(written), value);
    // With the default escaping the same value keeps these characters as raw bytes.
    EXPECT_EQ(encode(value), "{\"k\xc2\x85\":{\"\xc2\x9b\":[\"\x7f\",1]}}");
}

// The held exponent picks the form. From 0 to 1024 the number is written as an integer with that
// many zeros added; above 1024 it gets an exponent. A negative one gives a decimal fraction, plain
// from 0.1 up to below ten million and with an exponent outside that.
TEST(JsonWrite, NumberForms) {
    constexpr auto maxExp = std::numeric_limits<std::int64_t>::max();
    constexpr auto minExp = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Number number;
        std::string expected;
    };
    // Outside the integer form, trailing zeros go but one fraction digit stays: 150e-2 is 1.5 and
    // 10e-1 is 1.0. Moving the point behind the first digit raises the exponent by the digits
    // passed, so 186018 with 4611686018427387904 ends in ...909. Zero is "0" or "0.0", with no
    // exponent even under a huge one.
    const Case cases[] = {
        {num(false, "100", 0), "100"},
        {num(false, "1700000000123", 0), "1700000000123"},
        {num(true, "2", 0), "-2"},
        {num(false, "15", 1), "150"},
        {num(false, "0", 0), "0"},
        {num(false, "0", 5), "0"},
        {num(false, "0", -1), "0.0"},
        {num(false, "150", -2), "1.5"},
        {num(false, "10", -1), "1.0"},
        {num(false, "100", -1), "10.0"},
        {num(false, "5", -1), "0.5"},
        {num(false, "125", -1), "12.5"},
        {num(true, "15", -1), "-1.5"},
        {num(false, "5", -2), "5.0e-2"},
        {num(false, "1", -5), "1.0e-5"},
        {num(false, "1234567", -7), "0.1234567"},
        {num(false, "12345675", -1), "1234567.5"},
        {num(false, "123456785", -1), "1.23456785e7"},
        {num(false, "1", 1024), "1" + std::string(1024, '0')},
        {num(false, "1", 400), "1" + std::string(400, '0')},
        {num(false, "1", 1025), "1.0e1025"},
        {num(false, "1", 2000), "1.0e2000"},
        {num(true, "25", 2000), "-2.5e2001"},
        {num(false, "1", maxExp), "1.0e9223372036854775807"},
        {num(false, "10", maxExp), "1.0e9223372036854775808"},
        {num(false, "1", minExp), "1.0e-9223372036854775808"},
        {num(true, "1", minExp), "-1.0e-9223372036854775808"},
        {num(false, "186018", std::int64_t{1} << 62), "1.86018e4611686018427387909"},
        {num(false, "1", heldExponent("99999999999999999999")), "1.0e99999999999999999999"},
        {num(true, "1250", heldExponent("-99999999999999999999")), "-1.25e-99999999999999999996"},
        {num(false, "0", heldExponent("99999999999999999999")), "0.0"},
        {num(false, "0", heldExponent("-99999999999999999999")), "0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodedNumber(c.number), c.expected) << heldText(c.number);
}

// Unlike encode, this form has a point in whole numbers too: 5 is 5.0, and 1e400 stays short
// instead of becoming 401 digits.
TEST(JsonWrite, GenericFormOfNumbers) {
    struct Case {
        Number number;
        std::string expected;
    };
    // The last two rows change the length of the exponent: 99999999999999999999 + 1 gains a digit
    // and -100000000000000000000 + 1 loses one.
    const Case cases[] = {
        {num(false, "5", 0), "5.0"},
        {num(false, "0", 0), "0.0"},
        {num(false, "1234567", 0), "1234567.0"},
        {num(false, "12345678", 0), "1.2345678e7"},
        {num(false, "123456789", 0), "1.23456789e8"},
        {num(true, "2", 0), "-2.0"},
        {num(false, "1", -2), "1.0e-2"},
        {num(false, "1", -1), "0.1"},
        {num(false, "1", 400), "1.0e400"},
        {num(false, "1000", 0), "1000.0"},
        {num(false, "12", heldExponent("99999999999999999999")), "1.2e100000000000000000000"},
        {num(true, "12", heldExponent("-100000000000000000000")), "-1.2e-99999999999999999999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberGenericForm(c.number), c.expected) << heldText(c.number);
}

// The output has no spaces, and keys come in byte order: "B" before "a" before "b", although they
// were set in another order.
TEST(JsonWrite, CompactWithKeysAscending) {
    Object inner;
    inner.set("z", Value(Array{}));
    inner.set("y", Value(Object{}));
    Object object;
    object.set("b", Value(Array{Value(Number::fromInt64(1)), Value("x"), Value(), Value(true), Value(false)}));
    object.set("a", Value(std::move(inner)));
    object.set("B", Value(Number::fromInt64(-3)));
    EXPECT_EQ(encode(Value(std::move(object))), R"({"B":-3,"a":{"y":{},"z":[]},"b":[1,"x",null,true,false]})");
    EXPECT_EQ(encode(Value(Array{})), "[]");
    EXPECT_EQ(encode(Value()), "null");
}

TEST(JsonWrite, RoundTripsThroughTheReader) {
    // Texts already in the writer's own form, so they must come back character for character.
    const std::string canonical[] = {
        R"({"a":[1,-2,1.5,"\u0001\n\"",{"b":null}],"c":true,"é":"😀"})",
        R"([[],{},[[{}]],"",0,0.0,1.0e-5,1.23456785e7])",
        R"("\u0008\u000c/")",
    };
    for (const std::string& text : canonical) EXPECT_EQ(encode(parse(text)), text);

    // Texts in other spellings. Spaces, escapes and number forms are lost in writing, so the
    // values are compared and not the texts.
    const std::string other[] = {
        R"( { "b" : 1e400 , "a" : [ 1.50 , -0 , 2E-3 ] } )",
        R"(["\ud83d\ude00\u00e9\/", 123456789012345678901234567890])",
    };
    for (const std::string& text : other) {
        const Value value = parse(text);
        EXPECT_EQ(parse(encode(value)), value) << text;
    }
    // -0.0 loses its sign on reading, and 100e-2 is written 1.0: the trailing zeros go, but the
    // negative exponent keeps it a decimal fraction.
    EXPECT_EQ(encode(parse("[1e2,1.50,-0.0,100e-2]")), "[100,1.5,0.0,1.0]");
}

TEST(JsonWrite, NumbersWithExponentsOfAnySizeReadBackEqual) {
    const std::string texts[] = {
        "186018e4611686018427387904",
        "1e-99999999999999999999",
        "-0.000e+99999999999999999999999999",
        "1e99999999999999999999",
        "0e99999999999999999999",
        "-123456789012345678901234567890.0123e-99999999999999999999",
        "99.5e9223372036854775807",
        "1e9223372036854775808",
        "0.001e-9223372036854775806",
        "1.5e-9223372036854775808",
        "10e-9223372036854775809",
        "1e000000000000000000000000000000000000000000000000000000000001",
    };
    for (const std::string& text : texts) {
        const Value value = parse(text);
        const std::string written = encode(value);
        EXPECT_EQ(parse(written), value) << text << " written as " << written;
        // What was written must also be stable: reading and writing it again gives the same text.
        // 10e-9223372036854775809, for one, is written 1.0e-9223372036854775808, which reads back
        // into the same held form.
        EXPECT_EQ(encode(parse(written)), written) << text;
    }
}

// Deterministic numbers of every shape, exponents near the 64-bit ends and far past them.
TEST(JsonWrite, GeneratedNumbersReadBackEqual) {
    // A fixed start makes each run produce the same numbers, so a failure can be repeated.
    std::uint64_t state = 0x9e3779b97f4a7c15;
    const auto next = [&](std::uint64_t bound) {
        // Unsigned arithmetic wraps modulo 2^64, which is well defined and needed here. The result
        // is taken from the upper bits, since the low bits of such a generator repeat after short
        // periods.
        state = state * 6364136223846793005 + 1442695040888963407;
        return (state >> 33) % bound;
    };
    // Gives 1 to most digits, possibly with zeros in front.
    const auto digits = [&](std::uint64_t most) {
        std::string out;
        const std::uint64_t count = 1 + next(most);
        for (std::uint64_t i = 0; i < count; ++i) out += static_cast<char>('0' + next(10));
        return out;
    };
    // The one to four digits added behind these starts bring the exponent to about 2^62, 2^63 and
    // 2^64 or well past them; the empty start gives small exponents.
    const std::string exponentStarts[] = {"", "4611686018427387", "9223372036854775", "18446744073709551", "99999999999"};
    for (int round = 0; round < 3000; ++round) {
        std::string text = next(2) ? "-" : "";
        std::string whole = digits(25);
        // JSON allows no leading zeros. "0042" becomes "42"; for "000" the search finds nothing,
        // and the minimum with size - 1 keeps one zero.
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
        text += whole;
        if (next(2)) text += "." + digits(25);
        // The last exponent digit stays within 1..8, so moving the point is a change of that digit alone.
        const bool negativeExponent = next(2);
        std::string exponent = exponentStarts[next(std::size(exponentStarts))] + digits(4);
        exponent.back() = static_cast<char>('1' + next(8));
        text += (negativeExponent ? "e-" : "e+") + exponent;

        const Value value = parse(text);
        const std::string written = encode(value);
        ASSERT_EQ(parse(written), value) << text << " written as " << written;

        // The same value with the point one place to the right and the exponent one lower.
        std::string shifted = text;
        const std::size_t e = shifted.find('e');
        const std::size_t point = shifted.find('.');
        // Three ways to move the point right by one digit: "12e" has none and becomes "120e",
        // "1.2e" loses its point and becomes "12e", "1.23e" becomes "12.3e".
        if (point == std::string::npos) {
            shifted.insert(e, "0");
        } else if (point + 2 == e) {
            shifted.erase(point, 1);
        } else {
            std::swap(shifted[point], shifted[point + 1]);
        }
        // A zero whole part moved along ("05.3", "00e1") loses its leading zeros.
        const std::size_t first = shifted[0] == '-' ? 1 : 0;
        // "-0.05" first becomes "-00.5" and then "-0.5", where the loop stops because a point
        // follows the zero. Looking one place ahead stays inside the text, as the exponent is
        // still to come.
        while (shifted[first] == '0' && std::isdigit(static_cast<unsigned char>(shifted[first + 1])))
            shifted.erase(first, 1);
        // One lower means a greater last digit when the exponent is negative: e+7 turns into e+6,
        // but e-7 into e-8.
        shifted.back() = static_cast<char>(shifted.back() + (negativeExponent ? 1 : -1));
        EXPECT_EQ(parse(shifted), value) << text << " vs " << shifted;
        // With the exponent as it was, the value is ten times greater: equal only for zero.
        const bool zero = value == parse("0");
        shifted.back() = static_cast<char>(shifted.back() + (negativeExponent ? -1 : 1));
        EXPECT_EQ(parse(shifted) == value, zero) << text << " vs " << shifted;
    }
}

// At the reader's limit the writer must get through too, and this text is already in its compact
// form.
TEST(JsonWrite, DeepValuesEncode) {
    const std::string deepest = std::string(maxDepth, '[') + std::string(maxDepth, ']');
    EXPECT_EQ(encode(parse(deepest)), deepest);
}

}  // namespace
}  // namespace corvane::json
