/*
 * Checks how JSON text is matched to an enum value through the enum's own toJson, and what the
 * failure says when no value matches.
 */
#include "Corvane/MatrixApi/EnumDecoding.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

// Two values share one encoding, so the reader's order shows.
enum class Shade { Red, Crimson, Blue };
constexpr EnumDescriptor enumDescriptor(Shade) { return {"Shade", 3}; }
// Red and Crimson both encode to "red", so reading "red" must give Red, the one declared first.
json::Value toJson(Shade shade) { return json::Value(shade == Shade::Blue ? "blue" : "red"); }

TEST(EnumDecodingTest, TheFirstValueWhoseEncodingEqualsTheInputWins) {
    EXPECT_EQ(parseEnumByEncoding<Shade>(json::parse(R"("red")")), Shade::Red);
    EXPECT_EQ(parseEnumByEncoding<Shade>(json::parse(R"("blue")")), Shade::Blue);
    EXPECT_EQ(parseEnumByEncoding<Shade>(json::parse(R"("\u0062lue")")), Shade::Blue);
}

TEST(EnumDecodingTest, AnythingElseNamesTheTypeAndTheKindButNeverTheValue) {
    // A string must match exactly: another case, a leading space or an empty string fails as
    // "String".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("Red")", "String"}, {R"(" red")", "String"}, {R"("")", "String"},   {R"(["red"])", "Array"},
        {R"({"red":1})", "Object"}, {"1", "Number"},     {"false", "Boolean"}, {"null", "Null"},
    };
    for (const auto& [input, kind] : cases)
        EXPECT_EQ(testing::failureOf([&] { parseEnumByEncoding<Shade>(json::parse(input)); }),
                  "Error in $: expected Shade, but encountered " + kind)
            << input;
}

}  // namespace
}  // namespace corvane::matrixapi
