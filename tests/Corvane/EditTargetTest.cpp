// The look at an edit's target: what the homeserver gives for the event, read as it comes, and
// the reason an edit of it is refused.

#include "Corvane/EditTarget.h"

#include "Corvane/Json/Value.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

// Each row is a whole event in JSON, taken through the same parsing as a homeserver's answer, so
// the rows test the reading of odd or missing fields together with the choice of the reason.
TEST(EditTargetTest, RefusesWhatNoEditMayNameAndNamesTheOriginalOfAnEdit) {
    // As Synapse gives an event by its ID: the client format copies some of "unsigned" to the top.
    const std::string envelope = R"("event_id":"$e","origin_server_ts":1690000000000,"room_id":"!r:hs",)"
                                 R"("sender":"@a:hs","user_id":"@a:hs","age":4061,)";
    struct Case {
        std::string name;
        std::string input;
        // Absent where the event may be edited, else the exact wording of the reason.
        std::optional<std::string> refusal;
    };
    // A relation alone refuses nothing: the reply has no rel_type, and m.replace under "unsigned"
    // tells of a later edit of this event. With rel_type "m.replace" the reason names the original
    // only if event_id is a string, so {} gives the wording without an ID. An empty state_key
    // still makes a state event, while a null one does not. The envelope text ends in a comma, so
    // "content" must follow it directly.
    for (const Case& c : std::vector<Case>{
             {"a text message",
              "{" + envelope + R"("content":{"body":"hi","msgtype":"m.text"},"type":"m.room.message",)"
                               R"("unsigned":{"age":4061}})",
              std::nullopt},
             {"an original with an edit",
              "{" + envelope + R"("content":{"body":"hi"},"type":"m.room.message",)"
                               R"("unsigned":{"age":1,"m.relations":{"m.replace":{"event_id":"$edit"}}}})",
              std::nullopt},
             {"a reply", R"({"content":{"m.relates_to":{"m.in_reply_to":{"event_id":"$q"}}},"type":"m.room.message"})",
              std::nullopt},
             {"null is absent",
              R"({"content":{"m.relates_to":null},"state_key":null,"type":"m.room.message",)"
              R"("unsigned":{"redacted_because":null}})",
              std::nullopt},
             {"an edit",
              "{" + envelope + R"("content":{"m.relates_to":{"event_id":"$o","rel_type":"m.replace"}},)"
                               R"("type":"m.room.message","unsigned":{}})",
              "it is an edit itself; give the original's ID \"$o\""},
             {"an edit of no event",
              R"({"content":{"m.relates_to":{"event_id":{},"rel_type":"m.replace"}},"type":"m.room.message"})",
              "it is an edit itself, of no message it names"},
             {"a reaction",
              R"({"content":{"m.relates_to":{"event_id":"$o","key":"x","rel_type":"m.annotation"}},)"
              R"("type":"m.reaction"})",
              "it is a \"m.reaction\" event, not a message"},
             {"a state event", R"({"content":{},"state_key":"","type":"m.room.message","unsigned":{}})",
              "it is a state event, not a message"},
             {"a deleted message, a top-level copy ignored",
              R"({"content":{},"type":"m.room.message",)"
              R"("unsigned":{"redacted_because":{"type":"m.room.redaction"}},"redacted_because":5})",
              "it was deleted"},
         }) {
        SCOPED_TRACE(c.name + ": " + c.input);
        // Comparing optionals tells "no refusal" from a refusal with empty text, and a parser that
        // throws on one of these inputs fails the test too.
        EXPECT_EQ(editRefusal(matrixapi::parseClientEventDraft(json::parse(c.input))), c.refusal);
    }
}

}  // namespace
}  // namespace corvane::app
