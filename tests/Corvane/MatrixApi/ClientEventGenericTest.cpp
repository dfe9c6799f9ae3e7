/*
 * Checks how one JSON event is read into a full struct and a draft struct, and how both are
 * written back. The text goes through `json::parse`, then one of the two readers, and the result
 * is compared as a whole struct, an exact failure message or an exact encoded string. The full
 * form insists on fields that the draft form may leave absent, so many inputs are run through both
 * readers to show where they agree. The later tests build on the same sample event to cover
 * writing, round trips and lists.
 */
#include "Corvane/MatrixApi/ClientEventGeneric.h"

#include "Corvane/Json/Decode.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

using corvane::testing::failureOf;

// Holds every field, with edge values on purpose: `state_key` is empty but present, the sender's
// server carries a port, and the timestamp does not fit in 32 bits. The outer `age` is no field,
// so it must vanish on reading, while the `age` inside `unsigned` is kept.
const std::string completeEvent =
    R"({"type":"m.room.message","content":{"msgtype":"m.text","body":"hi","n":[1,null]},)"
    R"("event_id":"$ev1","origin_server_ts":1700000000123,"room_id":"!abc:hs1","sender":"@bob:hs1:8448",)"
    R"("state_key":"","unsigned":{"age":5},"age":99})";

// The text must hold a JSON object, as the result of `asObject` is dereferenced without a check.
// The object is returned by value because the parsed temporary ends with the return statement.
json::Object contentOf(std::string_view text) { return *json::parse(text).asObject(); }

// The identifiers are compared in their split form. `!abc:hs1` becomes `abc` and `hs1`, and
// `@bob:hs1:8448` is cut at the first colon, so the port stays with the server name.
TEST(ClientEventGenericTest, CompleteEventReadsInBothForms) {
    const json::Value event = json::parse(completeEvent);
    const ClientEventFull full = parseClientEventFull(event);
    // The extra parentheses around the expected struct are needed, since the preprocessor would
    // take the commas between its braces as macro argument separators.
    EXPECT_EQ(full, (ClientEventFull{
                        "m.room.message",
                        contentOf(R"({"msgtype":"m.text","body":"hi","n":[1,null]})"),
                        EventId{"$ev1"},
                        json::Number::fromDigits(false, "1700000000123"),
                        LocatedRoomId{"abc", HomeServer{"hs1"}},
                        Mxid{Username{"bob"}, HomeServer{"hs1:8448"}},
                        std::string(),
                        json::parse(R"({"age":5})"),
                    }));
    // The draft is expected to equal the full form field by field, so the literal values above
    // serve for both readers.
    const ClientEventDraft draft = parseClientEventDraft(event);
    EXPECT_EQ(draft, (ClientEventDraft{full.clientEventGenericType, full.clientEventGenericContent,
                                       full.clientEventGenericEventId, full.clientEventGenericOriginServerTs,
                                       full.clientEventGenericRoomId, full.clientEventGenericSender,
                                       full.clientEventGenericStateKey, full.clientEventGenericUnsigned}));
}

TEST(ClientEventGenericTest, DraftFieldsAreAbsentWhenMissingOrNull) {
    // Type and content are set because the draft form requires them too; the other six fields are
    // the ones it may lack.
    const ClientEventDraft bare{"m.reaction", {}, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt};
    // Three ways to supply nothing must give the same result: keys left out, keys set to null, and
    // keys that merely resemble fields.
    const std::string inputs[] = {
        R"({"type":"m.reaction","content":{}})",
        R"({"type":"m.reaction","content":{},"event_id":null,"origin_server_ts":null,"room_id":null,)"
        R"("sender":null,"state_key":null,"unsigned":null})",
        // Keys that are no field, also those a tagged form would use, and keys differing in case.
        R"({"tag":"ClientEventGeneric","contents":[1],"Sender":"@a:b","EVENT_ID":"$x",)"
        R"("type":"m.reaction","content":{}})",
    };
    for (const std::string& input : inputs) EXPECT_EQ(parseClientEventDraft(json::parse(input)), bare) << input;
}

// A timestamp is judged by its value, not its spelling: `1.50e1` is 1.5 times 10, so it is
// accepted as the integer 15. The 30-digit case exceeds 64 bits and must lose no digit. Exponent
// 1024 is the largest accepted; the failure cases below show 1025 being refused.
TEST(ClientEventGenericTest, TimestampsAndUnsignedValuesAreKeptExactly) {
    struct Case {
        std::string timestamp;
        json::Number held;
    };
    const Case cases[] = {
        {"-5", json::Number::fromDigits(true, "5")},
        {"1.50e1", json::Number::fromDigits(false, "15")},
        {"123456789012345678901234567890", json::Number::fromDigits(false, "123456789012345678901234567890")},
        {"1e1024", json::Number::fromDigits(false, "1" + std::string(1024, '0'))},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"type":"t","content":{},"origin_server_ts":)" + c.timestamp + "}";
        EXPECT_EQ(parseClientEventDraft(json::parse(text)).clientEventGenericOriginServerTs, c.held) << c.timestamp;
    }
    // The list holds plain literals, and each is turned into a `std::string` here so that `+` can
    // join it to the raw literal. Null is not among the values because the draft form reads it as
    // absent.
    for (const std::string unsignedValue : {"5", "[]", "\"x\"", "true", "{\"a\":null}"}) {
        const std::string text = R"({"type":"t","content":{},"unsigned":)" + unsignedValue + "}";
        EXPECT_EQ(parseClientEventDraft(json::parse(text)).clientEventGenericUnsigned, json::parse(unsignedValue));
    }
}

// Selects the readers a failure case is run through. `Both` demands the same message from each,
// while `Full` is for inputs where the draft form would succeed or fail on a different field.
enum class Form { Draft, Full, Both };

TEST(ClientEventGenericTest, ReadingFailures) {
    // Appears only when the event itself is at fault, being no object or lacking a key. A bad
    // field value is reported under that field's own path instead.
    const std::string prefix = "parsing Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) failed, ";
    // Valid values for the four fields read before `state_key`, so that the full form gets as far
    // as the bad `state_key`.
    const std::string ids = R"("event_id":"$e","origin_server_ts":1,"room_id":"!r:h","sender":"@u:h")";
    struct Case {
        Form form;
        std::string input;
        std::string text;
    };
    // Reading stops at the first bad field, so each input gives valid values to the fields before
    // the one under test. With `sender` set to 5 and no `event_id`, the full form reports the
    // missing `event_id`, whereas the draft form would skip it and reach `sender`; hence that case
    // is `Full`. In the paths, keys with an underscore are written in brackets, as in
    // `$['event_id']`, and plain ones with a dot, as in `$.sender`.
    const std::vector<Case> cases = {
        {Form::Both, "[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
        {Form::Both, "\"e\"", "Error in $: " + prefix + "expected Object, but encountered String"},
        {Form::Both, "3", "Error in $: " + prefix + "expected Object, but encountered Number"},
        {Form::Both, "false", "Error in $: " + prefix + "expected Object, but encountered Boolean"},
        {Form::Both, "null", "Error in $: " + prefix + "expected Object, but encountered Null"},
        {Form::Both, "{}", "Error in $: " + prefix + "key \"type\" not found"},
        // The first field in declaration order decides, whatever the order of the keys.
        {Form::Both, R"({"sender":5,"event_id":7,"content":{}})", "Error in $: " + prefix + "key \"type\" not found"},
        {Form::Both, R"({"type":"t"})", "Error in $: " + prefix + "key \"content\" not found"},
        {Form::Both, R"({"type":1})", "Error in $.type: parsing Text failed, expected String, but encountered Number"},
        {Form::Both, R"({"type":null,"content":{}})",
         "Error in $.type: parsing Text failed, expected String, but encountered Null"},
        {Form::Both, R"({"type":"t","content":null})",
         "Error in $.content: parsing KeyMap failed, expected Object, but encountered Null"},
        {Form::Both, R"({"type":"t","content":[],"sender":"x"})",
         "Error in $.content: parsing KeyMap failed, expected Object, but encountered Array"},
        {Form::Both, R"({"type":"t","content":{},"event_id":7,"sender":"x"})",
         "Error in $['event_id']: parsing Text failed, expected String, but encountered Number"},
        {Form::Both, R"({"type":"t","content":{},"event_id":{}})",
         "Error in $['event_id']: parsing Text failed, expected String, but encountered Object"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":"17"})",
         "Error in $['origin_server_ts']: parsing Integer failed, expected Number, but encountered String"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":true})",
         "Error in $['origin_server_ts']: parsing Integer failed, expected Number, but encountered Boolean"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1.5})",
         "Error in $['origin_server_ts']: parsing Integer failed, unexpected floating number 1.5"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":0.05})",
         "Error in $['origin_server_ts']: parsing Integer failed, unexpected floating number 5.0e-2"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1e1025})",
         "Error in $['origin_server_ts']: parsing Integer failed, found a number with exponent 1025, but it must "
         "not be greater than 1024"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":1})",
         "Error in $['room_id']: expected RoomId, but encountered Number"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":"!"})",
         "Error in $['room_id']: Failed reading: Empty >=12 room id"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":"!r:h","sender":[]})",
         "Error in $.sender: expected Mxid, but encountered Array"},
        {Form::Both, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":"!r:h","sender":"@:h"})",
         "Error in $.sender: Failed reading: Empty username"},
        {Form::Both, R"({"type":"t","content":{},)" + ids + R"(,"state_key":5})",
         "Error in $['state_key']: parsing Text failed, expected String, but encountered Number"},
        // Missing and null differ only in the full form, and only for the four wrapped fields.
        {Form::Full, R"({"type":"t","content":{}})", "Error in $: " + prefix + "key \"event_id\" not found"},
        {Form::Full, R"({"type":"t","content":{},"sender":5})", "Error in $: " + prefix + "key \"event_id\" not found"},
        {Form::Full, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":"!r:h"})",
         "Error in $: " + prefix + "key \"sender\" not found"},
        {Form::Full, R"({"type":"t","content":{},"event_id":null})",
         "Error in $['event_id']: parsing Text failed, expected String, but encountered Null"},
        {Form::Full, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":null})",
         "Error in $['origin_server_ts']: parsing Integer failed, expected Number, but encountered Null"},
        {Form::Full, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":null})",
         "Error in $['room_id']: expected RoomId, but encountered Null"},
        {Form::Full, R"({"type":"t","content":{},"event_id":"$e","origin_server_ts":1,"room_id":"!r:h","sender":null})",
         "Error in $.sender: expected Mxid, but encountered Null"},
    };
    for (const Case& c : cases) {
        // Parsed outside the lambdas, so that `failureOf` covers only the event reader and not the
        // JSON parser.
        const json::Value value = json::parse(c.input);
        if (c.form != Form::Full) {
            EXPECT_EQ(failureOf([&] { parseClientEventDraft(value); }), c.text) << "draft: " << c.input;
        }
        if (c.form != Form::Draft) {
            EXPECT_EQ(failureOf([&] { parseClientEventFull(value); }), c.text) << "full: " << c.input;
        }
    }
    // What fails the full form is absent in the draft form.
    EXPECT_NO_THROW(parseClientEventDraft(json::parse(R"({"type":"t","content":{},"event_id":null,"sender":null})")));
}

// Keys are sorted at every level, so `content` comes first although `type` is read first, and
// `body` moves ahead of `msgtype`. Absent fields are written as null, not dropped, which keeps the
// key count at eight.
TEST(ClientEventGenericTest, WritesAllEightKeysInAscendingOrder) {
    const ClientEventFull full = parseClientEventFull(json::parse(completeEvent));
    EXPECT_EQ(json::encode(encodeClientEventFull(full)),
              R"({"content":{"body":"hi","msgtype":"m.text","n":[1,null]},"event_id":"$ev1",)"
              R"("origin_server_ts":1700000000123,"room_id":"!abc:hs1","sender":"@bob:hs1:8448","state_key":"",)"
              R"("type":"m.room.message","unsigned":{"age":5}})");

    // Changes a copy, since `full` is needed unaltered for the round trip at the end.
    ClientEventFull other = full;
    other.clientEventGenericOriginServerTs = json::Number::fromDigits(true, "123456789012345678901234567890");
    // A room id without a server is written with no colon.
    other.clientEventGenericRoomId = ServerlessRoomId{"xyz"};
    other.clientEventGenericStateKey = std::nullopt;
    other.clientEventGenericUnsigned.emplace(nullptr);  // present, but null: written as null all the same
    other.clientEventGenericContent = {};
    EXPECT_EQ(json::encode(encodeClientEventFull(other)),
              R"({"content":{},"event_id":"$ev1","origin_server_ts":-123456789012345678901234567890,)"
              R"("room_id":"!xyz","sender":"@bob:hs1:8448","state_key":null,"type":"m.room.message","unsigned":null})");

    const ClientEventDraft bare = parseClientEventDraft(json::parse(R"({"type":"m.typing","content":{"a":1}})"));
    EXPECT_EQ(json::encode(encodeClientEventDraft(bare)),
              R"({"content":{"a":1},"event_id":null,"origin_server_ts":null,"room_id":null,"sender":null,)"
              R"("state_key":null,"type":"m.typing","unsigned":null})");

    // The draft survives the round trip because its absent fields are written as null and null is
    // read as absent. A draft whose `unsigned` was present but null would come back with it
    // absent.
    EXPECT_EQ(parseClientEventFull(encodeClientEventFull(full)), full);
    EXPECT_EQ(parseClientEventDraft(encodeClientEventDraft(bare)), bare);
}

TEST(ClientEventGenericTest, ListForms) {
    const json::Value event = json::parse(completeEvent);
    const json::Value list = json::Array{event, event};
    // Parentheses, not braces, select the vector constructor that makes two equal copies.
    EXPECT_EQ(parseClientEventFullList(list), (std::vector<ClientEventFull>(2, parseClientEventFull(event))));
    // The same list writer takes drafts here and full events below; its output must match the
    // single-event writer's for each element.
    EXPECT_EQ(json::encode(encodeClientEventGenericList(parseClientEventDraftList(list))),
              "[" + json::encode(encodeClientEventDraft(parseClientEventDraft(event))) + "," +
                  json::encode(encodeClientEventDraft(parseClientEventDraft(event))) + "]");
    EXPECT_EQ(json::encode(encodeClientEventGenericList(std::vector<ClientEventFull>{})), "[]");
    // Elements are counted from zero, so a good first event followed by a bad second one is
    // reported at `$[1]`.
    EXPECT_EQ(failureOf([&] { parseClientEventFullList(json::Array{event, json::parse(R"({"type":"t"})")}); }),
              "Error in $[1]: parsing Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) failed, key "
              "\"content\" not found");
    // A lone event is not taken as a list of one.
    EXPECT_EQ(failureOf([&] { parseClientEventDraftList(event); }),
              "Error in $: parsing [] failed, expected Array, but encountered Object");
}

}  // namespace
}  // namespace corvane::matrixapi
