/*
 * Parses JSON texts and compares their rendering in the style of Haskell's show, character for
 * character. The shown helper renders at a given precedence, which decides whether the result gets
 * parentheses around it. Further tests cover an object without its value around it, plain integers
 * and nesting at the reader's limit.
 */
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Show.h"

#include "Corvane/Show.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::json {
namespace {

// prec is the precedence of the surroundings: 0 stands for the top level, 11 for the place of a
// constructor's argument.
std::string shown(const Value& value, int prec = 0) {
    std::string out;
    showsPrec(out, prec, value);
    return out;
}

// Numbers have a fraction digit even when whole. From 0.1 up to below ten million they are written
// plainly, outside that with an exponent: 1234567.0 but 1.2345678e7, 0.5 but 5.0e-2. Negative ones
// get parentheses, as they stand in argument position.
TEST(JsonShow, RenderingTable) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"null", "Null"},
        {"true", "Bool True"},
        {"false", "Bool False"},
        {"5", "Number 5.0"},
        {"0", "Number 0.0"},
        {"-0.0", "Number 0.0"},
        {"0.5", "Number 0.5"},
        {"12.5", "Number 12.5"},
        {"1234567", "Number 1234567.0"},
        {"12345678", "Number 1.2345678e7"},
        {"123456789", "Number 1.23456789e8"},
        {"0.05", "Number 5.0e-2"},
        {"0.01", "Number 1.0e-2"},
        {"-2", "Number (-2.0)"},
        {"-1.5e-3", "Number (-1.5e-3)"},
        {"1e99999999999999999999", "Number 1.0e99999999999999999999"},
        {"-1.5e-99999999999999999999", "Number (-1.5e-99999999999999999999)"},
        {R"("body")", R"(String "body")"},
        {R"("q\"b\\\n\u00e9\u2026")", R"(String "q\"b\\\n\233\8230")"},
        {"[]", "Array []"},
        {R"(["body"])", R"(Array [String "body"])"},
        {R"([1,-2,null])", "Array [Number 1.0,Number (-2.0),Null]"},
        {"{}", "Object (fromList [])"},
        {R"({"k":"v"})", R"(Object (fromList [("k",String "v")]))"},
        {R"({"field":"url","extracted_value":"media_id"})",
         R"(Object (fromList [("extracted_value",String "media_id"),("field",String "url")]))"},
        {R"({"a":[{"b":[]},{}],"c":{"d":true}})",
         R"(Object (fromList [("a",Array [Object (fromList [("b",Array [])]),Object (fromList [])]),("c",Object (fromList [("d",Bool True)]))]))"},
    };
    for (const Case& c : cases) {
        const Value value = parse(c.json);
        EXPECT_EQ(shown(value), c.expected) << c.json;
        EXPECT_EQ(show(value), c.expected) << c.json;
    }
}

// Parentheses begin at 11; at 10 there are none. Null takes no argument and stays bare at 11 too.
TEST(JsonShow, ArgumentPositionAddsParenthesesToFormsWithAnArgument) {
    EXPECT_EQ(shown(parse("null"), 11), "Null");
    EXPECT_EQ(shown(parse("true"), 11), "(Bool True)");
    EXPECT_EQ(shown(parse("-2"), 11), "(Number (-2.0))");
    // The outermost pair of parentheses in these raw literals belongs to the literal's delimiters,
    // not to the expected text.
    EXPECT_EQ(shown(parse(R"({"k":[]})"), 11), R"((Object (fromList [("k",Array [])])))");
    EXPECT_EQ(shown(parse(R"({"k":[]})"), 10), R"(Object (fromList [("k",Array [])]))");

    const Value object = parse(R"({"b":1,"a":"x"})");
    std::string out;
    // Rendering the Object itself leaves out the constructor name "Object" that its Value would
    // show.
    showsPrec(out, 0, *object.asObject());
    EXPECT_EQ(out, R"(fromList [("a",String "x"),("b",Number 1.0)])");
    out.clear();
    showsPrec(out, 11, *object.asObject());
    EXPECT_EQ(out, R"((fromList [("a",String "x"),("b",Number 1.0)]))");

    // An object held as such shows exactly as the value holding it.
    for (const int prec : {0, 10, 11}) {
        out.clear();
        showsPrec(out, prec, ObjectAsValue{*object.asObject()});
        EXPECT_EQ(out, shown(object, prec)) << prec;
    }
}

// Integers are shown without the ".0" of a Number, and a negative one gets parentheses at 11 but
// not at 0. 1.5e2 counts as an integer because its value, 15 times ten, is whole.
TEST(JsonShow, IntegerAsDigits) {
    const auto render = [](std::string_view json, int prec) {
        std::string out;
        showsPrecInteger(out, prec, parseJsonInteger(parse(json)));
        return out;
    };
    EXPECT_EQ(render("1700000000123", 11), "1700000000123");
    EXPECT_EQ(render("0", 11), "0");
    EXPECT_EQ(render("-5", 0), "-5");
    EXPECT_EQ(render("-5", 11), "(-5)");
    EXPECT_EQ(render("1.5e2", 0), "150");
}

TEST(JsonShow, DeepValuesRender) {
    const std::string deepest = std::string(maxDepth, '[') + std::string(maxDepth, ']');
    std::string expected;
    // Arrays here hold one element or none, so no commas appear, and the innermost one closes to
    // "Array []".
    for (std::size_t i = 0; i < maxDepth; ++i) expected += "Array [";
    expected += std::string(maxDepth, ']');
    EXPECT_EQ(shown(parse(deepest)), expected);
}

}  // namespace
}  // namespace corvane::json
