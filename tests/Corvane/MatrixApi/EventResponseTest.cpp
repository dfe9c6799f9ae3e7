/*
 * Checks the JSON reading and writing of a send's answer, then the failure texts it shares in form
 * with the reply record. The first test goes from parsing to encoding and back, and the second
 * runs one table of bad inputs through both records' readers, singly and as lists.
 */
#include "Corvane/MatrixApi/EventResponse.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/MatrixApi/Relations.h"
#include "Corvane/Show.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::matrixapi {
namespace {

using corvane::testing::failureOf;

TEST(EventResponseTest, ReadsTheEventIdAndWritesItAlone) {
    // The keys "tag" and "x" are ignored on reading, and the encodings below show that they are
    // not written back.
    const EventResponse r = parseEventResponse(json::parse(R"({"tag":"EventResponse","event_id":"$ev","x":[1]})"));
    EXPECT_EQ(r, EventResponse{EventId{"$ev"}});
    EXPECT_EQ(json::encode(encodeEventResponse(r)), R"({"event_id":"$ev"})");
    // Writing accepts an empty ID, although reading the same text fails, as the last check of the
    // next test shows.
    EXPECT_EQ(json::encode(encodeEventResponse(EventResponse{EventId{""}})), R"({"event_id":""})");
    const EventResponse odd{EventId{"\"\\\n\r\t\x01\b\f\x1f/\x7f\xC3\xA9"}};
    const std::string text = json::encode(encodeEventResponse(odd));
    EXPECT_EQ(text, "{\"event_id\":\"\\\"\\\\\\n\\r\\t\\u0001\\u0008\\u000c\\u001f/\x7f\xC3\xA9\"}");
    EXPECT_EQ(parseEventResponse(json::parse(text)), odd);
    EXPECT_EQ(json::encode(encodeEventResponseList({r, r})), R"([{"event_id":"$ev"},{"event_id":"$ev"}])");
    EXPECT_EQ(json::encode(encodeEventResponseList({})), "[]");
    EXPECT_EQ(show(r), R"(EventResponse {eventResponseEventId = EventId {unEventId = "$ev"}})");
}

// EventResponse and InReplyTo are the same shape: one required "event_id".
TEST(EventResponseTest, ReadingFailuresOfTheOneKeyRecords) {
    // The void signatures drop the parsed results, so readers with different return types fit one
    // table.
    struct Reader {
        std::string name;
        std::function<void(const json::Value&)> one;
        std::function<void(const json::Value&)> list;
    };
    const Reader readers[] = {
        {"EventResponse", [](const json::Value& v) { parseEventResponse(v); },
         [](const json::Value& v) { parseEventResponseList(v); }},
        {"InReplyTo", [](const json::Value& v) { parseInReplyTo(v); },
         [](const json::Value& v) { parseInReplyToList(v); }},
    };
    for (const Reader& reader : readers) {
        // For EventResponse this gives "parsing Corvane.MatrixApi.EventResponse(EventResponse)
        // failed, ".
        const std::string prefix = "parsing Corvane.MatrixApi." + reader.name + "(" + reader.name + ") failed, ";
        struct Case {
            std::string input;
            std::string text;
        };
        // A wrong kind or a missing key is reported at the record itself, $, with the record's
        // name. A value of the wrong kind is reported at its key and names Text instead. Null
        // counts as a wrong value here, not as a missing key, and neither another spelling of the
        // key nor a wrapper object named after the record is accepted.
        const std::vector<Case> cases = {
            {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
            {"\"$ev\"", "Error in $: " + prefix + "expected Object, but encountered String"},
            {"true", "Error in $: " + prefix + "expected Object, but encountered Boolean"},
            {"{}", "Error in $: " + prefix + "key \"event_id\" not found"},
            {R"({"Event_Id":"$e","eventResponseEventId":"$e"})", "Error in $: " + prefix + "key \"event_id\" not found"},
            {R"({")" + reader.name + R"(":{"event_id":"$e"}})", "Error in $: " + prefix + "key \"event_id\" not found"},
            {R"({"event_id":5})", "Error in $['event_id']: parsing Text failed, expected String, but encountered Number"},
            {R"({"event_id":null})", "Error in $['event_id']: parsing Text failed, expected String, but encountered Null"},
        };
        for (const Case& c : cases) EXPECT_EQ(failureOf([&] { reader.one(json::parse(c.input)); }), c.text) << c.input;
        EXPECT_EQ(failureOf([&] { reader.list(json::parse(R"({"event_id":"$e"})")); }),
                  "Error in $: parsing [] failed, expected Array, but encountered Object");
        // Indexes count from zero: the first element reads well, so the failure lies at $[1].
        EXPECT_EQ(failureOf([&] { reader.list(json::parse(R"([{"event_id":"$e"},{}])")); }),
                  "Error in $[1]: " + prefix + "key \"event_id\" not found");
        // An empty list is valid, and failureOf then returns this marker instead of a message.
        EXPECT_EQ(failureOf([&] { reader.list(json::parse("[]")); }), "<no failure>");
    }
    // A send's answer that names no event is not understood, as one without the key.
    EXPECT_EQ(failureOf([] { parseEventResponse(json::parse(R"({"event_id":""})")); }),
              "Error in $['event_id']: an empty event ID names no event");
}
}  // namespace
}  // namespace corvane::matrixapi
