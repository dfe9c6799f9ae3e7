// Reading an event fetched by its ID: only what the check before an edit needs, whatever else
// the homeserver adds, and a clear failure for an answer that is no event.

#include "Corvane/MatrixApi/FetchedEvent.h"

#include "Corvane/Json/Decode.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

using corvane::testing::failureOf;

// Builds the expected value for a message that has no state key and whose input carries an
// "unsigned" object. That part is therefore present but empty, which differs from the std::nullopt
// expected when the key is missing.
FetchedEvent message(std::optional<FetchedRelation> relation = std::nullopt) {
    return FetchedEvent{"m.room.message", std::nullopt, FetchedContent{std::move(relation)}, FetchedUnsigned{}};
}

TEST(FetchedEventTest, ReadsTypeStateRedactionAndRelationAndIgnoresEverythingElse) {
    // Holds fields that have no place in FetchedEvent, so a case that starts with them must
    // compare equal to one without them. It ends in a comma because each case appends its own keys
    // directly after it.
    const std::string envelope = R"("event_id":"$e","origin_server_ts":1690000000000,"room_id":"!r:hs",)"
                                 R"("sender":"@a:hs","user_id":"@a:hs","age":4061,)";
    struct Case {
        std::string name;
        std::string input;
        FetchedEvent expected;
    };
    FetchedEvent deleted = message();
    // The arrow is valid only because message() fills the optional. The redaction is expected as
    // the whole JSON value, not just as a flag.
    deleted.fetchedEventUnsigned->fetchedUnsignedRedactedBecause = json::parse(R"({"type":"m.room.redaction"})");
    FetchedEvent state = message();
    // An empty state key still makes a state event, so it must stay distinct from std::nullopt,
    // the value for a message.
    state.fetchedEventStateKey = "";
    // The last std::nullopt matches an input with no "unsigned" key at all.
    FetchedEvent reaction{"m.reaction", std::nullopt,
                          FetchedContent{FetchedRelation{"m.annotation", EventId{"$o"}}}, std::nullopt};
    // The cases separate absent from empty. A reply has an "m.relates_to" object with neither
    // "rel_type" nor "event_id", so it gives an empty FetchedRelation, while a null "m.relates_to"
    // gives none. An edit listed under "unsigned" leaves the original without a relation, since
    // only the event's own content is read for one. The top-level "redacted_because" of 5 neither
    // fails nor replaces the object inside "unsigned".
    for (const Case& c : std::vector<Case>{
             {"a text message",
              "{" + envelope + R"("content":{"body":"hi","msgtype":"m.text"},"type":"m.room.message",)"
                               R"("unsigned":{"age":4061}})",
              message()},
             {"an original with an edit",
              "{" + envelope + R"("content":{"body":"hi"},"type":"m.room.message",)"
                               R"("unsigned":{"age":1,"m.relations":{"m.replace":{"event_id":"$edit"}}}})",
              message()},
             {"an edit",
              "{" + envelope + R"("content":{"m.relates_to":{"event_id":"$o","rel_type":"m.replace"}},)"
                               R"("type":"m.room.message","unsigned":{}})",
              message(FetchedRelation{"m.replace", EventId{"$o"}})},
             {"a reply names neither field",
              R"({"content":{"m.relates_to":{"m.in_reply_to":{"event_id":"$q"}}},"type":"m.room.message",)"
              R"("unsigned":{}})",
              message(FetchedRelation{})},
             {"a reaction without unsigned data",
              R"({"content":{"m.relates_to":{"event_id":"$o","key":"x","rel_type":"m.annotation"}},)"
              R"("type":"m.reaction"})",
              reaction},
             {"a state event", R"({"content":{},"state_key":"","type":"m.room.message","unsigned":{}})", state},
             {"a deleted message, a top-level copy ignored",
              R"({"content":{},"type":"m.room.message",)"
              R"("unsigned":{"redacted_because":{"type":"m.room.redaction"}},"redacted_because":5})",
              deleted},
             {"null is absent",
              R"({"content":{"m.relates_to":null},"state_key":null,"type":"m.room.message",)"
              R"("unsigned":{"redacted_because":null}})",
              message()},
         }) {
        SCOPED_TRACE(c.name + ": " + c.input);
        EXPECT_EQ(parseFetchedEvent(json::parse(c.input)), c.expected);
    }
}

TEST(FetchedEventTest, AnAnswerThatIsNoEventFailsWithItsPath) {
    const std::string prefix = "parsing Corvane.MatrixApi.";
    // Builds the part after the path: failed("FetchedContent", "x") gives "parsing
    // Corvane.MatrixApi.FetchedContent(FetchedContent) failed, x".
    const auto failed = [&](const std::string& type, const std::string& message) {
        return prefix + type + "(" + type + ") failed, " + message;
    };
    // The path leads to the innermost value that failed, and the record named is the one being
    // read there. An input lacking both "type" and "content" reports "type", so the order of the
    // reads shows in the text. Plain keys such as content follow a dot, while keys with a dot or
    // underscore are put in brackets and quotes, as in $.content['m.relates_to']. Optional parts
    // may be absent, but one present with the wrong kind, such as a "state_key" of 0, fails the
    // whole event.
    for (const auto& [input, text] : std::vector<std::pair<std::string, std::string>>{
             {"[]", "Error in $: " + failed("FetchedEvent", "expected Object, but encountered Array")},
             {R"({"event_id":"$e"})", "Error in $: " + failed("FetchedEvent", "key \"type\" not found")},
             {R"({"type":"m.room.message"})", "Error in $: " + failed("FetchedEvent", "key \"content\" not found")},
             {R"({"type":7,"content":{}})",
              "Error in $.type: parsing Text failed, expected String, but encountered Number"},
             {R"({"type":"m.room.message","content":[]})",
              "Error in $.content: " + failed("FetchedContent", "expected Object, but encountered Array")},
             {R"({"type":"m.room.message","content":{"m.relates_to":"$o"}})",
              "Error in $.content['m.relates_to']: " + failed("FetchedRelation", "expected Object, but encountered String")},
             {R"({"type":"m.room.message","content":{"m.relates_to":{"rel_type":1}}})",
              "Error in $.content['m.relates_to']['rel_type']: parsing Text failed, expected String, but encountered "
              "Number"},
             {R"({"type":"m.room.message","content":{"m.relates_to":{"rel_type":"m.replace","event_id":{}}}})",
              "Error in $.content['m.relates_to']['event_id']: parsing Text failed, expected String, but encountered "
              "Object"},
             {R"({"type":"m.room.message","content":{},"state_key":0})",
              "Error in $['state_key']: parsing Text failed, expected String, but encountered Number"},
             {R"({"type":"m.room.message","content":{},"unsigned":true})",
              "Error in $.unsigned: " + failed("FetchedUnsigned", "expected Object, but encountered Boolean")},
         }) {
        SCOPED_TRACE(input);
        EXPECT_EQ(failureOf([&] { parseFetchedEvent(json::parse(input)); }), text);
    }
}

}  // namespace
}  // namespace corvane::matrixapi
