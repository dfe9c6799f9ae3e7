/*
 * Pins the exact text that the rendering functions append to a string, which follows the
 * conventions of Haskell's Show. Text literals come first, rendered whole, in arbitrary pieces and
 * through a spilling scope, then the escaping of control characters alone, then numbers,
 * containers, records and constructors. One table of texts and literals drives both the whole and
 * the piecewise tests, the second taking the first's function as its reference. The precedence
 * passed in decides only whether a value gets parentheses: 0 stands for the top level and 11 for a
 * constructor's argument.
 */
#include "Corvane/Show.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace corvane {
namespace {

template <class T>
std::string at(int prec, const T& value) {
    std::string out;
    showsPrec(out, prec, value);
    return out;
}

std::string literal(std::string_view text) {
    std::string out;
    showTextLiteral(out, text);
    return out;
}

// Texts and their literals.
const std::vector<std::pair<std::string, std::string>>& literalCases() {
    // Hex escapes in C++ take as many hex digits as follow, so "\x7F" "1" is split to keep the 1 a
    // separate character. The expected "\&" appears only where the next character would change the
    // reading: a digit after a numeric escape, as in "\233\&1", or H after "\SO", since "\SOH" is
    // another character. A row added here is also tried at every cut below.
    static const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"it's", R"("it's")"},
        {"x\ny\tz", R"("x\ny\tz")"},
        {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
        {std::string("\0", 1), R"("\NUL")"},
        {"\x1B\x1F\x06\x0F", R"("\ESC\US\ACK\SI")"},
        {"\x7F" "1", R"("\DEL1")"},
        {"\xC3\xA9" "1", R"("\233\&1")"},
        {"\xC3\xA9x", R"("\233x")"},
        {"\xC3\xA9\xC3\xA9", R"("\233\233")"},
        {"\xC3\xBC", R"("\252")"},
        {"\xC3\xA9", R"("\233")"},
        {"\xE2\x80\xA6", R"("\8230")"},
        {"\xF0\x9F\x91\x8D", R"("\128077")"},
        {"\x0EH", R"("\SO\&H")"},
        {"\x0EI", R"("\SOI")"},
        {"\x01H", R"("\SOHH")"},
        {"\x01" "1", R"("\SOH1")"},
        {"\x0E\x0E", R"("\SO\SO")"},
        // Invalid UTF-8: each offending byte reads as U+FFFD.
        {"\xFF", R"("\65533")"},
        {"a\xC3", R"("a\65533")"},
        {"\xE2\x82" "1", R"("\65533\65533\&1")"},
        {"\xC0\xAF", R"("\65533\65533")"},        // overlong "/"
        {"\xED\xA0\x80", R"("\65533\65533\65533")"},  // a surrogate
    };
    return cases;
}

TEST(ShowTextLiteral, EscapesAsSpecified) {
    for (const auto& [text, expected] : literalCases()) EXPECT_EQ(literal(text), expected) << expected;
}

// A cut may fall inside a code point or between an escape and the byte that decides its "\&".
TEST(TextLiteralPieces, RendersTheJoinedTextWhereverItIsCut) {
    std::vector<std::string> texts;
    // Each case occurs twice: once with more text behind it and once at the very end, so a
    // truncated sequence such as "a\xC3" is ended both by a following byte and by finish(). The
    // middle part adds two places that need "\&": SO before H, and \8230 before 7.
    for (const auto& c : literalCases()) texts.push_back("ab" + c.first + "\x0E" "H\xE2\x80\xA6" "7" + c.first);
    for (const std::string& text : texts) {
        for (std::size_t first = 0; first <= text.size(); ++first) {
            // Starting at first lets the middle piece be empty. The number of cuts grows with the
            // square of the length, so the table's texts have to stay short.
            for (std::size_t second = first; second <= text.size(); ++second) {
                std::string out = "x";
                TextLiteralPieces pieces(out);
                pieces.add(text.substr(0, first));
                pieces.add(text.substr(first, second - first));
                // An empty piece must change nothing, even while a code point is half read or a
                // separator is undecided.
                pieces.add("");
                // The view points at the loop variable, so add() must have taken what it needs by
                // the time it returns.
                for (const char c : text.substr(second)) pieces.add(std::string_view(&c, 1));
                // Only here is it known that no more bytes follow, so a pending incomplete
                // sequence and the closing quote can't be settled earlier.
                pieces.finish();
                ASSERT_EQ(out, "x" + literal(text)) << text << " cut at " << first << " and " << second;
            }
        }
    }
}

TEST(ShowTextLiteral, AppendsAndIsTheRenderingOfText) {
    std::string out = "x = ";
    showTextLiteral(out, "\xC3\xA9");
    EXPECT_EQ(out, R"(x = "\233")");
    EXPECT_EQ(at(11, std::string("a b")), R"("a b")");
    EXPECT_EQ(show("abc"), R"("abc")");
}

TEST(ShowSpillScope, ALongRenderingLeavesInPiecesThatMakeItUnchanged) {
    // One byte short of 64 KiB: in the first case SO is the last byte of the first 64 KiB and H
    // opens the next, in the second SO itself opens it, and in the third the two bytes of one code
    // point lie on either side.
    const std::string run(64 * 1024 - 1, 'a');
    struct Case {
        std::string text;
        std::string expected;  // between the quotes
    };
    // Escapes just before, on and after the slices' borders, where a separator depends on the
    // next character.
    const std::vector<Case> cases = {
        {run + "\x0EH", run + "\\SO\\&H"},
        {run + "a\x0EH", run + "a\\SO\\&H"},
        {run + "\xC3\xA9" "1" + run + "\"", run + "\\233\\&1" + run + "\\\""},
        {run + run + run + "\n", run + run + run + "\\n"},
    };
    for (const Case& c : cases) {
        std::string out = "m = ";
        std::string spilled;
        std::size_t pieces = 0;
        auto spill = [&](std::string_view bytes) noexcept {
            spilled += bytes;
            ++pieces;
        };
        std::string other;
        {
            // The inner block ends the scope before the results are read. What has not been
            // spilled by then stays in out, so the full rendering is spilled followed by out,
            // including the "m = " that was there beforehand.
            ShowSpillScope scope(out, 1, spill);
            showTextLiteral(out, c.text);
            showTextLiteral(other, c.text);  // not the scope's target: never spilled
        }
        // A lower bound proves that the text left in several parts without fixing their number.
        // Failures print the length, as the text itself is too long to be readable.
        EXPECT_GE(pieces, 2u) << c.text.size();
        EXPECT_EQ(spilled + out, "m = \"" + c.expected + "\"") << c.text.size();
        EXPECT_EQ(other, "\"" + c.expected + "\"");
    }
}

TEST(EscapeControlCharacters, EscapesOnlyControlCharactersAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Unlike a literal, the result has no surrounding quotes, and quotes, backslashes and
    // printable non-ASCII text pass through. The range U+0080 to U+009F counts as control
    // characters: C2 85 is U+0085 and gives \133, with "\&" before the 2, while C2 A0 lies just
    // past the range and stays. A lone 9B byte is invalid UTF-8, not U+009B, hence \65533.
    const std::vector<Case> cases = {
        {"!room:hs", "!room:hs"},
        {"$e\nINFO forged", "$e\\nINFO forged"},
        {"a\r\n[2024][ERROR] x", "a\\r\\n[2024][ERROR] x"},
        {"\x1B[31mred\x7F", "\\ESC[31mred\\DEL"},
        {"\x0EH \x0E" "1", "\\SO\\&H \\SO1"},
        {"nel\xC2\x85" "2 \xC2\x9F", "nel\\133\\&2 \\159"},
        {"\"quoted\" \\ \xC3\xA9\xF0\x9F\x91\x8D\xC2\xA0", "\"quoted\" \\ \xC3\xA9\xF0\x9F\x91\x8D\xC2\xA0"},
        {std::string("nul\0", 4), "nul\\NUL"},
        // Bytes that are not UTF-8 count as U+FFFD, as in a literal; a real U+FFFD stays.
        {"csi\x9B" "31m \xFF" "1 \xEF\xBF\xBD", "csi\\65533\\&31m \\65533\\&1 \xEF\xBF\xBD"},
        {"cut \xC3 \xE2\x80 end\xF0\x9F\x91", "cut \\65533 \\65533\\65533 end\\65533\\65533\\65533"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80",
         "overlong \\65533\\65533 surrogate \\65533\\65533\\65533"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeControlCharacters(c.text), c.expected) << c.text;
}

TEST(ShowIntegers, NegativeValuesAreParenthesisedFromPrecedenceSeven) {
    EXPECT_EQ(at(6, std::int64_t{-5}), "-5");
    // Minus binds at precedence 6, so parentheses start one level above it.
    EXPECT_EQ(at(7, std::int64_t{-5}), "(-5)");
    EXPECT_EQ(at(11, std::int64_t{5}), "5");
    EXPECT_EQ(at(11, std::int64_t{0}), "0");
    // The minimum has no positive counterpart in 64 bits, so negating it before printing digits
    // would overflow.
    EXPECT_EQ(at(0, std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(at(11, std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(at(11, true), "True");
    EXPECT_EQ(at(0, false), "False");
}

TEST(ShowContainers, OptionalsListsAndNonEmpty) {
    using Opt = std::optional<std::int64_t>;
    EXPECT_EQ(at(11, Opt{}), "Nothing");
    EXPECT_EQ(at(0, Opt{3}), "Just 3");
    // "Just" binds at 10 and shows its argument at 11: at 10 the whole stays bare while -3 gets
    // parentheses.
    EXPECT_EQ(at(10, Opt{-3}), "Just (-3)");
    EXPECT_EQ(at(11, Opt{3}), "(Just 3)");
    EXPECT_EQ(at(0, std::optional<Opt>{Opt{1}}), "Just (Just 1)");
    EXPECT_EQ(at(0, std::optional<Opt>{Opt{}}), "Just Nothing");
    EXPECT_EQ(at(11, std::optional<std::monostate>{std::monostate{}}), "(Just ())");

    EXPECT_EQ(at(11, std::vector<std::int64_t>{}), "[]");
    // Brackets already delimit the elements, so each is shown at precedence 0 and -1 stays bare
    // even when the list is shown at 11.
    EXPECT_EQ(at(11, std::vector<std::int64_t>{-1, 2}), "[-1,2]");
    EXPECT_EQ(at(0, std::vector<Opt>{Opt{1}, Opt{}}), "[Just 1,Nothing]");
    EXPECT_EQ(at(0, std::vector<std::string>{"a", "b"}), R"(["a","b"])");

    const NonEmpty<std::int64_t> one{{-1}};
    const NonEmpty<std::int64_t> three{{1, 2, 3}};
    // The operator ":|" binds at 5, so its left operand is shown at 6, where -1 needs no
    // parentheses. The whole gets them from 6 upwards, as the last check shows.
    EXPECT_EQ(at(0, one), "-1 :| []");
    EXPECT_EQ(at(5, three), "1 :| [2,3]");
    EXPECT_EQ(at(6, three), "(1 :| [2,3])");
}

struct Inner {
    std::int64_t n;
};
// Lives in the same namespace as Inner, so the templates for fields, optionals and constructor
// arguments find it by argument-dependent lookup.
void showsPrec(std::string& out, int prec, const Inner& x) { showRecord(out, prec, "Inner", field("innerN", x.n)); }

TEST(ShowRecordsAndConstructors, NestAtTheRightPrecedence) {
    std::string out;
    // Field values are shown at precedence 0, so Inner and its -1 stay bare, but inside "Just" the
    // same record is an argument and gets parentheses.
    showRecord(out, 0, "Outer", field("outerInner", Inner{-1}), field("outerName", std::string("x")),
               field("outerMaybe", std::optional<Inner>(Inner{2})));
    EXPECT_EQ(out, R"(Outer {outerInner = Inner {innerN = -1}, outerName = "x", outerMaybe = Just (Inner {innerN = 2})})");

    // The rendering functions append, so the string is emptied between checks.
    out.clear();
    showRecord(out, 11, "Outer", field("outerInner", Inner{1}));
    EXPECT_EQ(out, "(Outer {outerInner = Inner {innerN = 1}})");

    out.clear();
    // Arguments are shown at 11, which parenthesises both the record and -2. The outer 11 then
    // wraps the whole; at 10, as in the next check, it would stay bare.
    showConstructor(out, 11, "Pair", Inner{1}, std::int64_t{-2});
    EXPECT_EQ(out, "(Pair (Inner {innerN = 1}) (-2))");

    out.clear();
    showConstructor(out, 10, "Pair", std::string("a"), std::optional<std::int64_t>());
    EXPECT_EQ(out, R"(Pair "a" Nothing)");

    out.clear();
    // Without arguments there is nothing to group, so even 11 adds no parentheses.
    showConstructor(out, 11, "Bare");
    EXPECT_EQ(out, "Bare");
}

}  // namespace
}  // namespace corvane
