#include "Corvane/Json/HeldNumber.h"
#include "Corvane/Json/Value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane::json {
namespace {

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
        {"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80\""},
        {"\xff\xfe", "\"\xff\xfe\""},  // bytes are copied, not checked
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        std::string out;
        encodeString(out, c.text);
        EXPECT_EQ(out, c.expected) << testing::PrintToString(c.text);
        EXPECT_EQ(encode(Value(c.text)), c.expected);
    }
}

TEST(JsonWrite, NumberForms) {
    constexpr auto maxExp = std::numeric_limits<std::int64_t>::max();
    constexpr auto minExp = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Number number;
        std::string expected;
    };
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodedNumber(c.number), c.expected) << c.number.coefficient << "e" << c.number.exponent;
}

TEST(JsonWrite, GenericFormOfNumbers) {
    struct Case {
        Number number;
        std::string expected;
    };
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberGenericForm(c.number), c.expected) << c.number.coefficient << "e" << c.number.exponent;
}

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
    const std::string canonical[] = {
        R"({"a":[1,-2,1.5,"\u0001\n\"",{"b":null}],"c":true,"é":"😀"})",
        R"([[],{},[[{}]],"",0,0.0,1.0e-5,1.23456785e7])",
        R"("\u0008\u000c/")",
    };
    for (const std::string& text : canonical) EXPECT_EQ(encode(parse(text)), text);

    const std::string other[] = {
        R"( { "b" : 1e400 , "a" : [ 1.50 , -0 , 2E-3 ] } )",
        R"(["\ud83d\ude00\u00e9\/", 123456789012345678901234567890])",
    };
    for (const std::string& text : other) {
        const Value value = parse(text);
        EXPECT_EQ(parse(encode(value)), value) << text;
    }
    EXPECT_EQ(encode(parse("[1e2,1.50,-0.0,100e-2]")), "[100,1.5,0.0,1.0]");
}

TEST(JsonWrite, DeepValuesEncode) {
    const std::string deepest = std::string(maxDepth, '[') + std::string(maxDepth, ']');
    EXPECT_EQ(encode(parse(deepest)), deepest);
}

}  // namespace
}  // namespace corvane::json
