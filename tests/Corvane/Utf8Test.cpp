/*
 * Checks isUtf8Text on whole texts and decodeCodePoint on a single step, mostly with sequences at
 * the edges of what UTF-8 allows.
 */
#include "Corvane/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(Utf8Test, WellFormedTextsAndMalformedOnes) {
    for (std::string good : {"", "plain", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
                             "\xEF\xBF\xBD"}) {
        EXPECT_TRUE(isUtf8Text(good)) << ::testing::PrintToString(good);
    }
    // C1 BF and E0 9F BF are overlong, ED A0 80 would be the surrogate U+D800, and F4 90 80 80
    // would be U+110000, one past the last code point.
    for (std::string bad : {"\x80", "\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                            "\xE2\x80", "a\xFF"}) {
        EXPECT_FALSE(isUtf8Text(bad)) << ::testing::PrintToString(bad);
    }
}

TEST(Utf8Test, DecodingTakesOneCodePointOrOneMalformedByte) {
    struct Case {
        std::string text;
        std::optional<char32_t> codePoint;
        std::size_t next;
    };
    const std::vector<Case> cases = {
        {"a", U'a', 1}, {"\xC3\xA9z", U'\u00E9', 2}, {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xEF\xBF\xBD", U'\uFFFD', 3},  // the replacement character itself is well-formed
        {"\xE2\x80", std::nullopt, 1},  {"\xED\xA0\x80", std::nullopt, 1}, {"\xC1\xBF", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // The call moves i: C3 A9 takes it to 2, but the cut-off E2 80 only to 1.
        std::size_t i = 0;
        EXPECT_EQ(decodeCodePoint(c.text, i), c.codePoint) << ::testing::PrintToString(c.text);
        EXPECT_EQ(i, c.next) << ::testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace corvane
