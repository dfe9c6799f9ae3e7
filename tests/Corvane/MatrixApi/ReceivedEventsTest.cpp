/*
 * Checks how an event stream answer is read, shown and written. Each chunk element is read on its
 * own and becomes a room message or an other event by its type; one that fails goes to
 * eventFailures under its original index while the rest stay in the chunk. Faults in the answer's
 * own members still throw, as does the first bad event in the strict list. A room message carries
 * its full envelope and the typed content, an other event a draft envelope with optional members
 * and the object it came from. The show tests fix exact text, so a changed field name or order
 * breaks them.
 */
#include "Corvane/MatrixApi/ReceivedEvents.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

using testing::failureOf;

json::Object object(std::string_view text) { return *json::parse(text).asObject(); }

// An event-stream answer as a homeserver sends it: a membership event, a text, an image, a video,
// a custom msgtype, a room message whose content does not fit its msgtype (index 2), and a type
// in capitals.
const std::string answer = R"({"chunk":[)"
    R"({"type":"m.room.member","content":{"membership":"join"},"event_id":"$m","origin_server_ts":1,)"
    R"("room_id":"!r:hs","sender":"@a:hs","state_key":"@a:hs","unsigned":{"age":3},"extra":[1]},)"
    R"({"type":"m.room.message","content":{"msgtype":"m.text","body":"hi"},"event_id":"$t",)"
    R"("origin_server_ts":1718090135892,"room_id":"!r:hs","sender":"@b:hs"},)"
    R"({"type":"m.room.message","content":{"msgtype":"m.image","body":"cat.jpg"},"event_id":"$bad",)"
    R"("origin_server_ts":2,"room_id":"!r:hs","sender":"@mallory:evil"},)"
    R"({"type":"m.room.message","content":{"msgtype":"m.image","body":"p.png","url":"mxc://hs/p"},)"
    R"("event_id":"$i","origin_server_ts":3,"room_id":"!r:hs","sender":"@b:hs"},)"
    R"({"type":"m.room.message","content":{"msgtype":"m.video","body":"v","url":"mxc://hs/v","info":{}},)"
    R"("event_id":"$v","origin_server_ts":4,"room_id":"!r:hs","sender":"@b:hs"},)"
    R"({"type":"m.room.message","content":{"msgtype":"org.example.poll","question":"?"},)"
    R"("event_id":"$p","origin_server_ts":5,"room_id":"!r:hs","sender":"@b:hs"},)"
    R"({"type":"M.ROOM.MESSAGE","content":{"msgtype":"m.text"}})"
    R"(],"end":"s72595_4483_1934","start":"s72594_4483_1934"})";

TEST(EventsResponseTest, ReadsAnAnswerAndSetsAsideTheOneEventThatDoesNotDecode) {
    const EventsResponseRead read = parseEventsResponse(json::parse(answer));
    const EventsResponse& response = read.eventsResponse;
    EXPECT_EQ(response.eventsResponseEnd, EventToken{"s72595_4483_1934"});
    EXPECT_EQ(response.eventsResponseStart, EventToken{"s72594_4483_1934"});

    ASSERT_EQ(read.eventFailures.size(), 1u);
    // The path gives the index in the received array, 2, and goes on into content, where the image
    // record reports its missing url.
    EXPECT_STREQ(read.eventFailures[0].what(),
                 "Error in $.chunk[2].content: parsing Corvane.MatrixApi.MRoomMessageMImageMsgtypeClientEventContent"
                 "(MRoomMessageMImageMsgtypeClientEventContent) failed, key \"url\" not found");

    // Seven events go in, six are kept. The kept ones close up, so after the fault the indices
    // differ by one: events[3] is chunk[2] and events[6] is chunk[5].
    const std::vector<ClientEvent>& chunk = response.eventsResponseChunk;
    ASSERT_EQ(chunk.size(), 6u);
    // The reference events points into parsed, so parsed must be a named value that lives to the
    // end of the test.
    const json::Value parsed = json::parse(answer);
    const json::Array& events = *parsed.asObject()->find("chunk")->asArray();

    // Other events keep the whole object, keys the envelope does not know included.
    const auto& member = std::get<ClientEventOther>(chunk[0]);
    EXPECT_EQ(member.clientEventOtherEvent, *events[0].asObject());
    EXPECT_EQ(member.clientEventOtherEnvelope.clientEventGenericStateKey, std::optional<std::string>("@a:hs"));
    // Types are compared with their case, so M.ROOM.MESSAGE is an other event. That is also why
    // its missing event_id is no fault: the draft envelope leaves it empty.
    const auto& capitals = std::get<ClientEventOther>(chunk[5]);
    EXPECT_EQ(capitals.clientEventOtherEvent, *events[6].asObject());
    EXPECT_EQ(capitals.clientEventOtherEnvelope.clientEventGenericEventId, std::nullopt);

    // Works only for an index that holds a room message, as std::get throws on another
    // alternative. It returns a copy of the content.
    const auto content = [&](std::size_t i) {
        return std::get<ClientEventMRoomMessage>(chunk[i]).clientEventMRoomMessageEvent.mRoomMessageClientEventContent;
    };
    EXPECT_EQ(content(1), MRoomMessageClientEventContent(MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"}));
    EXPECT_EQ(content(2), MRoomMessageClientEventContent(MRoomMessageMImageMsgtypeClientEventContent{{}, "p.png", "mxc://hs/p"}));
    EXPECT_EQ(content(3), MRoomMessageClientEventContent(MRoomMessageMVideoMsgtypeClientEventContent{{}, "v", "mxc://hs/v"}));
    EXPECT_EQ(content(4), MRoomMessageClientEventContent(object(R"({"msgtype":"org.example.poll","question":"?"})")));

    const ClientEventFull& text = std::get<ClientEventMRoomMessage>(chunk[1]).clientEventMRoomMessageEnvelope;
    EXPECT_EQ(text.clientEventGenericEventId, EventId{"$t"});
    EXPECT_EQ(text.clientEventGenericOriginServerTs, json::Number::fromDigits(false, "1718090135892"));
    // The envelope holds the received content object next to the typed one. Both say the same for
    // this text, but keys the record drops survive only here.
    EXPECT_EQ(text.clientEventGenericContent, object(R"({"msgtype":"m.text","body":"hi"})"));
}

TEST(EventsResponseTest, AnAnswerReadOnceGivesWhatAKeptOneGives) {
    const json::Value value = json::parse(answer);
    // This call gets a named const value and must leave it whole, which the comparison with a
    // fresh parse confirms. The later call gets a temporary copy, so the reader is free to take
    // that one apart.
    const EventsResponseRead kept = parseEventsResponse(value);
    EXPECT_EQ(value, json::parse(answer));
    const EventsResponseRead taken = parseEventsResponse(json::Value(value));
    EXPECT_EQ(taken.eventsResponse, kept.eventsResponse);
    ASSERT_EQ(taken.eventFailures.size(), kept.eventFailures.size());
    for (std::size_t i = 0; i < kept.eventFailures.size(); ++i)
        EXPECT_STREQ(taken.eventFailures[i].what(), kept.eventFailures[i].what());
    EXPECT_EQ(show(taken.eventsResponse), show(kept.eventsResponse));
}

TEST(EventsResponseTest, EveryBadEventIsReportedAtItsOwnIndexAndTheRestKept) {
    // Of these four events only index 2 can be read. Event 1 has two faults, no event_id and a
    // body that is a number; the envelope is read first, so only the missing key is reported.
    // Event 3 fails on its type, before its kind can be known.
    const EventsResponseRead read = parseEventsResponse(json::parse(
        R"({"chunk":["x",{"type":"m.room.message","content":{"msgtype":"m.text","body":1}},)"
        R"({"type":"m.notice","content":{}},{"type":7,"content":{}}],"end":"","start":""})"));
    std::vector<std::string> texts;
    for (const json::JsonDecodeError& failure : read.eventFailures) texts.push_back(failure.what());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Error in $.chunk[0]: expected ClientEvent, but encountered String",
                         "Error in $.chunk[1]: parsing Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) "
                         "failed, key \"event_id\" not found",
                         "Error in $.chunk[3].type: parsing Text failed, expected String, but encountered Number",
                     }));
    ASSERT_EQ(read.eventsResponse.eventsResponseChunk.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ClientEventOther>(read.eventsResponse.eventsResponseChunk[0]));
    EXPECT_EQ(read.eventsResponse.eventsResponseEnd, EventToken{""});
}

TEST(EventsResponseTest, AHugeExponentFailsOnlyTheEventWhoseFieldNeedsABoundedNumber) {
    // The exponent does not fit a signed 64-bit integer, so the JSON number must hold it in a
    // wider form for the failure text to repeat it in full.
    const std::string huge = "1e99999999999999999999";
    // The number sits in three places: under an unknown content key, as a timestamp and, negated,
    // in an other event. Only the timestamp is converted to an integer, which has a limit on the
    // exponent, so only event 1 fails; the other two carry the number along unconverted.
    const std::string text =
        R"({"chunk":[{"type":"m.room.message","content":{"msgtype":"m.text","body":"hi","x":)" + huge +
        R"(},"event_id":"$kept","origin_server_ts":1,"room_id":"!r:hs","sender":"@b:hs"},)"
        R"({"type":"m.room.message","content":{"msgtype":"m.text","body":"hi"},"event_id":"$lost",)"
        R"("origin_server_ts":)" + huge + R"(,"room_id":"!r:hs","sender":"@b:hs"},)"
        R"({"type":"m.typing","content":{"n":-)" + huge + R"(}}],"end":"e","start":"s"})";
    const EventsResponseRead read = parseEventsResponse(json::parse(text));
    ASSERT_EQ(read.eventFailures.size(), 1u);
    // The key stands in brackets and quotes here, while keys such as content, type and end follow
    // a dot in the other paths.
    EXPECT_STREQ(read.eventFailures[0].what(),
                 "Error in $.chunk[1]['origin_server_ts']: parsing Integer failed, found a number with exponent "
                 "99999999999999999999, but it must not be greater than 1024");

    const std::vector<ClientEvent>& chunk = read.eventsResponse.eventsResponseChunk;
    ASSERT_EQ(chunk.size(), 2u);
    const ClientEventFull& kept = std::get<ClientEventMRoomMessage>(chunk[0]).clientEventMRoomMessageEnvelope;
    EXPECT_EQ(kept.clientEventGenericEventId, EventId{"$kept"});
    EXPECT_EQ(kept.clientEventGenericContent, object(R"({"msgtype":"m.text","body":"hi","x":)" + huge + "}"));
    EXPECT_EQ(std::get<ClientEventOther>(chunk[1]).clientEventOtherEvent,
              object(R"({"type":"m.typing","content":{"n":-)" + huge + "}}"));
}

TEST(EventsResponseTest, AFaultOfTheAnswerItselfStillFailsTheWholeAnswer) {
    const std::string prefix = "parsing Corvane.MatrixApi.EventsResponse(EventsResponse) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // Members are read as chunk, end, start, and the first fault wins: {} lacks all three and
    // names chunk, {"chunk":[]} lacks two and names end. An answer wrapped in a list or object
    // together with its type name is refused, not unwrapped.
    const std::vector<Case> cases = {
        {R"(["EventsResponse",{"chunk":[],"end":"e","start":"s"}])",
         "Error in $: " + prefix + "expected Object, but encountered Array"},
        {"null", "Error in $: " + prefix + "expected Object, but encountered Null"},
        {"{}", "Error in $: " + prefix + "key \"chunk\" not found"},
        {R"({"Chunk":[],"end":"e","start":"s"})", "Error in $: " + prefix + "key \"chunk\" not found"},
        {R"({"EventsResponse":{"chunk":[],"end":"e","start":"s"}})", "Error in $: " + prefix + "key \"chunk\" not found"},
        {R"({"chunk":null,"end":"e","start":"s"})",
         "Error in $.chunk: parsing [] failed, expected Array, but encountered Null"},
        {R"({"chunk":{},"end":"e","start":"s"})",
         "Error in $.chunk: parsing [] failed, expected Array, but encountered Object"},
        {R"({"chunk":[]})", "Error in $: " + prefix + "key \"end\" not found"},
        // A bad event no longer hides the answer's own fault behind it.
        {R"({"chunk":[1],"start":"s"})", "Error in $: " + prefix + "key \"end\" not found"},
        {R"({"chunk":[],"end":null,"start":"s"})",
         "Error in $.end: parsing Text failed, expected String, but encountered Null"},
        {R"({"chunk":[],"end":"e","start":5})",
         "Error in $.start: parsing Text failed, expected String, but encountered Number"},
        {R"({"chunk":[],"end":"e"})", "Error in $: " + prefix + "key \"start\" not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf([&] { parseEventsResponse(json::parse(c.input)); }), c.text) << c.input;

    const EventsResponseRead empty = parseEventsResponse(json::parse(R"({"tag":"x","chunk":[],"end":"e","start":""})"));
    EXPECT_EQ(empty.eventsResponse, (EventsResponse{{}, EventToken{"e"}, EventToken{""}}));
    EXPECT_TRUE(empty.eventFailures.empty());
}

// The four members a room message needs besides type and content. There are no outer braces and no
// comma at either end, so a row must supply them when it splices this in.
const std::string envelope = R"("event_id":"$e","origin_server_ts":1,"room_id":"!r:hs","sender":"@b:hs")";

TEST(ClientEventTest, ReadingFailuresAndWhichReaderReportsThem) {
    const std::string message = "parsing Corvane.MatrixApi.MRoomMessageClientEvent(MRoomMessageClientEvent) failed, ";
    // Both envelope forms report under this one name, so the text alone does not tell whether the
    // full or the draft form was being read.
    const std::string generic = "parsing Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // The type decides which envelope is asked for. An m.room.message without event_id fails for
    // that, while the same type with a trailing space is an other event, so the missing event_id
    // passes and the bad content is reported instead.
    const std::vector<Case> cases = {
        {"[]", "Error in $: expected ClientEvent, but encountered Array"},
        {"null", "Error in $: expected ClientEvent, but encountered Null"},
        // The envelope is read first: its fault wins over the content's.
        {R"({"type":"m.room.message","content":{"msgtype":"m.image"}})", "Error in $: " + generic + "key \"event_id\" not found"},
        {R"({"type":"m.room.message","content":[],)" + envelope + "}",
         "Error in $.content: parsing KeyMap failed, expected Object, but encountered Array"},
        {R"({"type":"m.room.message","content":{"msgtype":"m.file","body":"b"},)" + envelope + "}",
         "Error in $.content: parsing Corvane.MatrixApi.MRoomMessageMFileMsgtypeClientEventContent"
         "(MRoomMessageMFileMsgtypeClientEventContent) failed, key \"url\" not found"},
        // Other events need only the draft envelope's "type" and "content".
        {R"({"content":{}})", "Error in $: " + generic + "key \"type\" not found"},
        {R"({"type":null,"content":{}})", "Error in $.type: parsing Text failed, expected String, but encountered Null"},
        {R"({"type":"m.room.message ","content":"x"})",
         "Error in $.content: parsing KeyMap failed, expected Object, but encountered String"},
    };
    for (const Case& c : cases) {
        const json::Value value = json::parse(c.input);
        EXPECT_EQ(failureOf([&] { parseClientEvent(value); }), c.text) << c.input;
        // Read once, the value is taken apart, with the same failures.
        EXPECT_EQ(failureOf([&] { parseClientEvent(json::Value(value)); }), c.text) << c.input;
    }

    EXPECT_TRUE(std::holds_alternative<ClientEventOther>(parseClientEvent(json::parse(R"({"type":"m.reaction","content":{}})"))));
}

TEST(ClientEventTest, TheStrictListStopsAtTheFirstBadEvent) {
    // One bad element means that no list is returned, not even the good events around it, whereas
    // parseEventsResponse would set it aside. The path starts at $[1] because the list is itself
    // the root.
    const std::string good = R"({"type":"x","content":{}})";
    EXPECT_EQ(failureOf([&] { parseClientEventList(json::parse("[" + good + ",1," + good + "]")); }),
              "Error in $[1]: expected ClientEvent, but encountered Number");
    EXPECT_EQ(failureOf([&] { parseClientEventList(json::parse("{}")); }),
              "Error in $: parsing [] failed, expected Array, but encountered Object");
    EXPECT_EQ(parseClientEventList(json::parse("[" + good + "," + good + "]")).size(), 2u);
}

TEST(MRoomMessageClientEventTest, ReadsTypeThenContent) {
    const std::string prefix = "Error in $: parsing Corvane.MatrixApi.MRoomMessageClientEvent(MRoomMessageClientEvent) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // The room message is read without an envelope here, so no row needs event_id. The type must
    // match to the letter: m.room.Message is refused, not kept as an other event. A content of 3
    // fails in the choice at $.content, a false body one step deeper, in the text record at
    // $.content.body.
    const std::vector<Case> cases = {
        {"[]", prefix + "expected Object, but encountered Array"},
        {"{}", prefix + "key \"type\" not found"},
        {R"({"type":"m.room.Message"})", "Error in $.type: expected MEventTypeOneOf, but encountered String"},
        {R"({"type":{"m.room.message":1}})", "Error in $.type: expected MEventTypeOneOf, but encountered Object"},
        {R"({"type":"m.room.message"})", prefix + "key \"content\" not found"},
        {R"({"type":"m.room.message","content":3})",
         "Error in $.content: expected MRoomMessageClientEventContent, but encountered Number"},
        {R"({"type":"m.room.message","content":{"msgtype":"m.text","body":false}})",
         "Error in $.content.body: parsing Text failed, expected String, but encountered Boolean"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { parseMRoomMessageClientEvent(json::parse(c.input)); }), c.text) << c.input;
    EXPECT_EQ(parseMRoomMessageClientEvent(json::parse(R"({"type":"m.room.message","content":{},"tag":1})")),
              (MRoomMessageClientEvent{{}, json::Object{}}));
}

// The borders of the three kinds; the kinds themselves, as Synapse sends them, are the dispatch's rows.
TEST(PassedOverRoomMessageTest, EachKindNeedsItsOwnMarkAndTheFirstInOrderNamesAMessageOfTwo) {
    using enum PassedOverRoomMessage;
    struct Case {
        std::string more;  // the envelope's members besides the four required ones
        // Empty when the message carries no mark and so is not passed over.
        std::optional<PassedOverRoomMessage> kind;
    };
    const std::string edit = R"("m.relates_to":{"event_id":"$o","rel_type":"m.replace"})";
    const std::string redacted = R"("unsigned":{"redacted_because":{}})";
    // A mark counts by its place and value. An empty state_key makes a state event, but null reads
    // as absent; redacted_because counts as {} but not as null, and redacted_by alone does not
    // count. An edit needs the string m.replace as rel_type inside an m.relates_to object. The
    // last two rows fix the order: all three marks together give StateEvent, a redaction with an
    // edit gives Redacted.
    const std::vector<Case> cases = {
        {R"("type":"m.room.message","content":{})", std::nullopt},
        {R"("type":"m.room.message","content":{},"state_key":"")", StateEvent},
        {R"("type":"m.room.message","content":{},"state_key":null)", std::nullopt},
        {R"("type":"m.room.message","content":{},)" + redacted, Redacted},
        {R"("type":"m.room.message","content":{},"unsigned":{"redacted_because":null,"redacted_by":"$x"})", std::nullopt},
        {R"("type":"m.room.message","content":{},"unsigned":["redacted_because"])", std::nullopt},
        {R"("type":"m.room.message","content":{)" + edit + "}", Edit},
        {R"("type":"m.room.message","content":{"m.relates_to":{"rel_type":"m.annotation"}})", std::nullopt},
        {R"("type":"m.room.message","content":{"m.relates_to":{"rel_type":["m.replace"]}})", std::nullopt},
        {R"("type":"m.room.message","content":{"m.relates_to":"m.replace","rel_type":"m.replace"})", std::nullopt},
        {R"("type":"m.room.message","content":{"m.new_content":{}})", std::nullopt},
        {R"("type":"m.room.message","content":{)" + edit + R"(},"state_key":"s",)" + redacted, StateEvent},
        {R"("type":"m.room.message","content":{)" + edit + "}," + redacted, Redacted},
    };
    for (const Case& c : cases) {
        const std::string input = "{" + envelope + "," + c.more + "}";
        // Only the full envelope is parsed, so the kind is found from the raw content and needs no
        // msgtype: the contents here have none.
        EXPECT_EQ(passedOverRoomMessageOf(parseClientEventFull(json::parse(input))), c.kind) << input;
    }
}

TEST(ReceivedEventsJsonTest, WritersGiveTheReceivedForms) {
    const MRoomMessageClientEvent raw{{}, object(R"({"z":null,"a":1})")};
    EXPECT_EQ(json::encode(encodeMRoomMessageClientEventList(
                  {MRoomMessageClientEvent{{}, MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"}}, raw})),
              R"([{"content":{"body":"hi","msgtype":"m.text"},"type":"m.room.message"},)"
              R"({"content":{"a":1,"z":null},"type":"m.room.message"}])");

    // A room message writes its envelope; an other event the very object it was read from.
    const EventsResponseRead read = parseEventsResponse(json::parse(
        R"({"chunk":[{"type":"m.room.message","content":{"msgtype":"m.text","body":"hi","x":1},)" + envelope +
        R"(},{"type":"m.typing","content":{},"Unknown":[true]}],"end":"e","start":""})"));
    // The room message is written from its envelope, so x, which the text record drops, is still
    // there. Its state_key and unsigned were absent on input and come out as null, while the other
    // event gains no keys. Unknown stands before content because capitals sort before small
    // letters.
    EXPECT_EQ(json::encode(encodeEventsResponse(read.eventsResponse)),
              R"({"chunk":[{"content":{"body":"hi","msgtype":"m.text","x":1},"event_id":"$e","origin_server_ts":1,)"
              R"("room_id":"!r:hs","sender":"@b:hs","state_key":null,"type":"m.room.message","unsigned":null},)"
              R"({"Unknown":[true],"content":{},"type":"m.typing"}],"end":"e","start":""})");
    EXPECT_EQ(json::encode(encodeEventsResponseList({})), "[]");
    EXPECT_EQ(json::encode(encodeEventsResponse(EventsResponse{{}, EventToken{""}, EventToken{"s"}})),
              R"({"chunk":[],"end":"","start":"s"})");
}

// The envelope in the full form, with a negative timestamp and a hostile state key.
ClientEventFull fullEnvelope() {
    // The values fill the members by position, from type to unsigned. The true given to fromDigits
    // is the minus sign, so the timestamp is -5.
    return ClientEventFull{"m.room.message",
                           object(R"({"body":"hi","msgtype":"m.text"})"),
                           EventId{"$e"},
                           json::Number::fromDigits(true, "5"),
                           LocatedRoomId{"r", HomeServer{"hs"}},
                           Mxid{Username{"b"}, HomeServer{"hs"}},
                           std::string("\"]\n[INFO] forged"),
                           json::parse(R"({"age":12})")};
}

// In the full form the four required members stand under Identity, the optional ones under Just.
// The state key's newline appears as a backslash and n, so the text stays on one line. The
// timestamp is an integer, shown as (-5), while the 12 inside unsigned is a JSON number, shown as
// 12.0.
const std::string fullEnvelopeText =
    "ClientEventGeneric {clientEventGenericType = \"m.room.message\", clientEventGenericContent = "
    "Object (fromList [(\"body\",String \"hi\"),(\"msgtype\",String \"m.text\")]), clientEventGenericEventId = "
    "Identity (EventId {unEventId = \"$e\"}), clientEventGenericOriginServerTs = Identity (-5), "
    "clientEventGenericRoomId = Identity (LocatedRoomId \"r\" (HomeServer {unHomeServer = \"hs\"})), "
    "clientEventGenericSender = Identity (Mxid {mxidUsername = Username {unUsername = \"b\"}, "
    "mxidHomeServer = HomeServer {unHomeServer = \"hs\"}}), clientEventGenericStateKey = "
    "Just \"\\\"]\\n[INFO] forged\", clientEventGenericUnsigned = Just (Object (fromList [(\"age\",Number 12.0)]))}";

const std::string textMessageText =
    "MRoomMessageClientEvent {mRoomMessageClientEventType = MRoomMessageType, mRoomMessageClientEventContent = "
    "MRoomMessageClientEventContentMText (MRoomMessageMTextMsgtypeClientEventContent "
    "{mRoomMessageMTextMsgtypeClientEventContentMsgtype = MTextType, "
    "mRoomMessageMTextMsgtypeClientEventContentBody = \"hi\"})}";

TEST(ReceivedEventsShowTest, HandlingEventLineForms) {
    const ClientEvent message =
        ClientEventMRoomMessage{fullEnvelope(), MRoomMessageClientEvent{{}, MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"}}};
    const std::string messageText = "ClientEventMRoomMessage (" + fullEnvelopeText + ") (" + textMessageText + ")";
    EXPECT_EQ(show(message), messageText);

    // The six empty optionals are event id, timestamp, room, sender, state key and unsigned. The
    // object is passed separately and shown after the draft, as a second argument in its own
    // parentheses.
    const ClientEvent other = ClientEventOther{
        ClientEventDraft{"m.typing", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        object(R"({"content":{},"type":"m.typing"})")};
    const std::string otherText =
        "ClientEventOther (ClientEventGeneric {clientEventGenericType = \"m.typing\", clientEventGenericContent = "
        "Object (fromList []), clientEventGenericEventId = Nothing, clientEventGenericOriginServerTs = Nothing, "
        "clientEventGenericRoomId = Nothing, clientEventGenericSender = Nothing, clientEventGenericStateKey = Nothing, "
        "clientEventGenericUnsigned = Nothing}) (Object (fromList [(\"content\",Object (fromList [])),"
        "(\"type\",String \"m.typing\")]))";
    EXPECT_EQ(show(other), otherText);

    // Parentheses from precedence 11, not 10.
    for (const auto& [event, text] : {std::pair{message, messageText}, std::pair{other, otherText}}) {
        // Each pass needs fresh strings, since showsPrec writes into its first argument.
        // Precedence 10 gives the same text as plain show, and 11 adds one outer pair of
        // parentheses.
        std::string at10, at11;
        showsPrec(at10, 10, event);
        showsPrec(at11, 11, event);
        EXPECT_EQ(at10, text);
        EXPECT_EQ(at11, "(" + text + ")");
    }
}

TEST(ReceivedEventsShowTest, DraftEnvelopeShowsJustForPresentValues) {
    // An empty state key is still present, so it shows as Just with an empty string, unlike sender
    // and unsigned, which are Nothing. The positive timestamp needs no parentheses, whereas the
    // negative one in the full envelope has them.
    ClientEventDraft draft{"t", {}, EventId{"$e"}, json::Number::fromDigits(false, "1718090135892"),
                           ServerlessRoomId{"r"}, std::nullopt, std::string(), std::nullopt};
    EXPECT_EQ(show(draft),
              "ClientEventGeneric {clientEventGenericType = \"t\", clientEventGenericContent = Object (fromList []), "
              "clientEventGenericEventId = Just (EventId {unEventId = \"$e\"}), clientEventGenericOriginServerTs = "
              "Just 1718090135892, clientEventGenericRoomId = Just (ServerlessRoomId \"r\"), clientEventGenericSender = "
              "Nothing, clientEventGenericStateKey = Just \"\", clientEventGenericUnsigned = Nothing}");
}

TEST(ReceivedEventsShowTest, ReceivedNextEventsChunkLineForm) {
    const ClientEvent message =
        ClientEventMRoomMessage{fullEnvelope(), MRoomMessageClientEvent{{}, MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"}}};
    const std::string messageText = "ClientEventMRoomMessage (" + fullEnvelopeText + ") (" + textMessageText + ")";
    // List elements are joined by a comma without a space and get no parentheses, though each is a
    // constructor with arguments. Holding the message twice makes the separator visible.
    EXPECT_EQ(show(EventsResponse{{message, message}, EventToken{"e"}, EventToken{"s"}}),
              "EventsResponse {eventsResponseChunk = [" + messageText + "," + messageText +
                  "], eventsResponseEnd = EventToken {unEventToken = \"e\"}, eventsResponseStart = "
                  "EventToken {unEventToken = \"s\"}}");
    EXPECT_EQ(show(EventsResponse{{}, EventToken{"e"}, EventToken{""}}),
              "EventsResponse {eventsResponseChunk = [], eventsResponseEnd = EventToken {unEventToken = \"e\"}, "
              "eventsResponseStart = EventToken {unEventToken = \"\"}}");
}

}  // namespace
}  // namespace corvane::matrixapi
