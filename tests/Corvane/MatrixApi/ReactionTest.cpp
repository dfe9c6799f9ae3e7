/*
 * Checks that a reaction is written as a single m.relates_to object and read back to an equal
 * value, then goes through the ways reading can fail. Two layers take part: MReactionContent finds
 * m.relates_to, and RelatesTo reads event_id, key and rel_type from it. The failure texts show
 * which layer objected through both the path and the type name. The last test fixes the show
 * output.
 */
#include "Corvane/MatrixApi/Reaction.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

using corvane::testing::failureOf;

// Supplies the relation type itself, as it has one fixed value, so callers give only the target
// event and the key.
MReactionContent reaction(std::string eventId, std::string key) {
    return MReactionContent{RelatesTo{EventId{std::move(eventId)}, std::move(key), MAnnotationTypeOneOfT{}}};
}

TEST(ReactionTest, BodiesAsSentAndReadBack) {
    struct Case {
        std::string key;
        std::string json;
    };
    const Case cases[] = {
        {"+1", R"({"m.relates_to":{"event_id":"$ev1","key":"+1","rel_type":"m.annotation"}})"},
        {"", R"({"m.relates_to":{"event_id":"$ev1","key":"","rel_type":"m.annotation"}})"},
        {"\xF0\x9F\x91\x8D", "{\"m.relates_to\":{\"event_id\":\"$ev1\",\"key\":\"\xF0\x9F\x91\x8D\","
                             "\"rel_type\":\"m.annotation\"}}"},
        {"\"\\\b/", R"({"m.relates_to":{"event_id":"$ev1","key":"\"\\\u0008/","rel_type":"m.annotation"}})"},
    };
    for (const Case& c : cases) {
        const MReactionContent content = reaction("$ev1", c.key);
        EXPECT_EQ(json::encode(encodeMReactionContent(content)), c.json) << c.key;
        // Reading starts from the expected text and not from the encoder's output, so a mistake
        // shared by both directions can't cancel out.
        EXPECT_EQ(parseMReactionContent(json::parse(c.json)), content) << c.key;
    }
    const std::string one = json::encode(encodeMReactionContent(reaction("$a", "x")));
    EXPECT_EQ(json::encode(encodeMReactionContentList({reaction("$a", "x"), reaction("$a", "x")})),
              "[" + one + "," + one + "]");
    EXPECT_EQ(json::encode(encodeMReactionContentList({})), "[]");
}

TEST(ReactionTest, ReadingFailures) {
    const std::string relation = "parsing Corvane.MatrixApi.RelatesTo(RelatesTo) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // Within the relation the order is event_id, key, rel_type, and the first problem ends the
    // reading: {"event_id":5} reports the number, not the missing key. Names and the m.annotation
    // text are case-sensitive. A missing m.relates_to is reported at the outer object, while
    // problems inside it carry ['m.relates_to'] in the path.
    const std::vector<Case> cases = {
        {"[]", "Error in $: parsing MReactionContent failed, expected Object, but encountered Array"},
        {"null", "Error in $: parsing MReactionContent failed, expected Object, but encountered Null"},
        {"{}", "Error in $: key \"m.relates_to\" not found"},
        {R"({"m.relates_to":[]})", "Error in $['m.relates_to']: " + relation + "expected Object, but encountered Array"},
        {R"({"m.relates_to":{}})", "Error in $['m.relates_to']: " + relation + "key \"event_id\" not found"},
        {R"({"m.relates_to":{"event_id":"$e","rel_type":"m.annotation"}})",
         "Error in $['m.relates_to']: " + relation + "key \"key\" not found"},
        {R"({"m.relates_to":{"event_id":5}})",
         "Error in $['m.relates_to']['event_id']: parsing Text failed, expected String, but encountered Number"},
        {R"({"m.relates_to":{"event_id":"$e","key":null,"rel_type":"m.annotation"}})",
         "Error in $['m.relates_to'].key: parsing Text failed, expected String, but encountered Null"},
        {R"({"m.relates_to":{"event_id":"$e","KEY":"k","rel_type":"m.annotation"}})",
         "Error in $['m.relates_to']: " + relation + "key \"key\" not found"},
        {R"({"m.relates_to":{"event_id":"$e","key":"k"}})",
         "Error in $['m.relates_to']: " + relation + "key \"rel_type\" not found"},
        {R"({"m.relates_to":{"event_id":"$e","key":"k","rel_type":"m.reaction"}})",
         "Error in $['m.relates_to']['rel_type']: expected MEventTypeOneOf, but encountered String"},
        {R"({"m.relates_to":{"event_id":"$e","key":"k","rel_type":"M.ANNOTATION"}})",
         "Error in $['m.relates_to']['rel_type']: expected MEventTypeOneOf, but encountered String"},
        {R"({"m.relates_to":{"event_id":"$e","key":"k","rel_type":null}})",
         "Error in $['m.relates_to']['rel_type']: expected MEventTypeOneOf, but encountered Null"},
        {R"([{"m.relates_to":{"event_id":"$e","key":"k","rel_type":"m.annotation"}},{}])",
         "Error in $[1]: key \"m.relates_to\" not found"},
    };
    for (const Case& c : cases) {
        const json::Value value = json::parse(c.input);
        // A non-empty array goes to the list decoder, which the last input needs for its $[1]
        // path. The empty array must go to the single decoder, because as a list it would be valid
        // and the first case expects a failure.
        const bool list = value.asArray() && !value.asArray()->empty();
        // Both branches are cast to void because the conditional needs matching types and the two
        // parsers return different ones.
        EXPECT_EQ(failureOf([&] { list ? (void)parseMReactionContentList(value) : (void)parseMReactionContent(value); }),
                  c.text)
            << c.input;
    }
    EXPECT_EQ(failureOf([] { parseRelatesToList(json::parse("{}")); }),
              "Error in $: parsing [] failed, expected Array, but encountered Object");
    // Unknown members are skipped at both levels, and the order of the keys in the input does not
    // matter.
    EXPECT_EQ(parseMReactionContent(json::parse(
                  R"({"body":1,"m.relates_to":{"x":0,"key":"k","event_id":"$e","rel_type":"m.annotation"}})")),
              reaction("$e", "k"));
}

TEST(ReactionTest, Rendering) {
    EXPECT_EQ(show(reaction("$ev", "+1")),
              R"(MReactionContent {mReactionContentMRelatesTo = RelatesTo {relatesToEventId = EventId )"
              R"({unEventId = "$ev"}, relatesToKey = "+1", relatesToRelType = MAnnotationType}})");
    // The string starts empty, so it holds just what showsPrec adds. At precedence 11 that is the
    // show text in one pair of parentheses.
    std::string atEleven;
    showsPrec(atEleven, 11, reaction("$ev", "+1"));
    EXPECT_EQ(atEleven, "(" + show(reaction("$ev", "+1")) + ")");
}

}  // namespace
}  // namespace corvane::matrixapi
