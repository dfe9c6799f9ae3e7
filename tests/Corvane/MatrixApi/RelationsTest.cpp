/*
 * Checks two relation types by building values, encoding them and comparing the text with
 * literals, then parsing JSON back to equal values. Rendering through show and showsPrec is
 * compared in the same way, and inequality is tested one field at a time.
 */
#include "Corvane/MatrixApi/Relations.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

RelatesTo relation(std::string eventId, std::string key) {
    return RelatesTo{EventId{std::move(eventId)}, std::move(key), MAnnotationTypeOneOfT{}};
}

// The reading failures of InReplyTo are checked beside those of EventResponse, its twin in shape.
TEST(RelationsTest, ReplyRelationFormsAndRendering) {
    const InReplyTo r{EventId{"$ev"}};
    EXPECT_EQ(json::encode(encodeInReplyTo(r)), R"({"event_id":"$ev"})");
    // The extra member "a" is ignored, so only "event_id" decides the parsed value.
    EXPECT_EQ(parseInReplyTo(json::parse(R"({"a":1,"event_id":"$ev"})")), r);
    EXPECT_EQ(json::encode(encodeInReplyToList({r, InReplyTo{EventId{""}}})), R"([{"event_id":"$ev"},{"event_id":""}])");
    EXPECT_EQ(show(r), R"(InReplyTo {inReplyToEventId = EventId {unEventId = "$ev"}})");
    std::string atEleven;
    // At precedence 11 the record form gains parentheses, which show leaves out.
    showsPrec(atEleven, 11, r);
    EXPECT_EQ(atEleven, "(" + show(r) + ")");
}

// The reading failures of RelatesTo are checked inside reaction content.
TEST(RelationsTest, ReactionRelationListsRenderingAndEquality) {
    const RelatesTo r = relation("$ev", "+1");
    EXPECT_EQ(json::encode(encodeRelatesToList({r, r})),
              R"([{"event_id":"$ev","key":"+1","rel_type":"m.annotation"},)"
              R"({"event_id":"$ev","key":"+1","rel_type":"m.annotation"}])");
    EXPECT_EQ(json::encode(encodeRelatesToList({})), "[]");
    EXPECT_EQ(parseRelatesToList(encodeRelatesToList({r})), std::vector<RelatesTo>{r});
    // The four UTF-8 bytes are one code point, 0x1F44D or 128077. The \& keeps the following digit
    // 1 out of that number.
    EXPECT_EQ(show(std::vector<RelatesTo>{relation("$e", "\xF0\x9F\x91\x8D" "1")}),
              R"([RelatesTo {relatesToEventId = EventId {unEventId = "$e"}, relatesToKey = "\128077\&1", )"
              R"(relatesToRelType = MAnnotationType}])");
    EXPECT_NE(r, relation("$ev", "+2"));
    EXPECT_NE(r, relation("$EV", "+1"));
}

}  // namespace
}  // namespace corvane::matrixapi
