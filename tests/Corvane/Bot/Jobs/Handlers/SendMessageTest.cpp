// The send routine over a scripted transport: the announce line, the one request it makes, the
// event-ID line, and what reaches the caller when the homeserver refuses.

#include "Corvane/Bot/Jobs/Handlers/SendMessage.h"

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "Corvane/Show.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::bot::jobs::handlers {
namespace {

using matrixapi::testing::CapturedLog;
using matrixapi::testing::FakeTransport;
using matrixapi::testing::jsonResponse;

// Upper case on purpose of the path check below, which expects the same UUID in lower case.
const TransactionId kTxn{*parseUuid("5B2F0C1E-7A3D-4C8E-9F10-2D4B6A8C0E12")};
// The token value is searched for in logs and error texts below, so it has to stay a string that
// cannot turn up there by chance.
const auth::AuthorizationModifier kAuthorization{AccessToken{"secret-token"}};

// Ordinary values come first, then an empty body and a room ID without a server, then characters
// that need escaping. The reply target is printed as a whole record, body and room only as quoted
// strings.
TEST(SendMessageAnnouncementTest, NamesTheReplyTargetBodyAndRoomOnOneLine) {
    struct Case {
        std::optional<EventId> replyTo;
        std::string body;
        RoomId room;
        std::string expected;
    };
    // In the last case é is code point 233 and is followed by the digit 1, so the text becomes
    // \233\&1: the \& keeps the digit from being read as part of the number. The emoji is printed
    // as its decimal code point, 128077. In the input, the literal is split after \xA9 because a
    // C++ hex escape would otherwise swallow the 1.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "Got it", LocatedRoomId{"AbCdEf", HomeServer{"hs1"}},
              "Sending message \"Got it\" to room \"!AbCdEf:hs1\"…"},
             {EventId{"$ev1"}, "Got it", LocatedRoomId{"AbCdEf", HomeServer{"hs1"}},
              "Sending message in reply to EventId {unEventId = \"$ev1\"} \"Got it\" to room \"!AbCdEf:hs1\"…"},
             {std::nullopt, "", ServerlessRoomId{"r"}, "Sending message \"\" to room \"!r\"…"},
             {EventId{"$\"q\""}, "a\"b\\c\nd\xC3\xA9" "1\xF0\x9F\x91\x8D", ServerlessRoomId{"r\t"},
              "Sending message in reply to EventId {unEventId = \"$\\\"q\\\"\"} \"a\\\"b\\\\c\\nd\\233\\&1\\128077\" "
              "to room \"!r\\t\"…"},
         }) {
        // Names the failing case by its expected line, since the loop reports each mismatch from
        // the same place.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(sendMessageAnnouncement(c.replyTo, c.body, c.room), c.expected);
    }
}

TEST(SendMessageEditTest, RendersAsARecord) {
    EXPECT_EQ(show(MessageEdit{EventId{"$e"}, "new", std::nullopt}),
              "MessageEdit {messageEditMessageId = EventId {unEventId = \"$e\"}, messageEditNewText = \"new\", "
              "messageEditNewHtml = Nothing}");
    // Inside an optional the record is put in parentheses after Just, while the plain string in
    // the last field needs none. An empty new text still prints as a pair of quotes.
    EXPECT_EQ(show(std::optional(MessageEdit{EventId{"$e"}, "", std::string("<b>")})),
              "Just (MessageEdit {messageEditMessageId = EventId {unEventId = \"$e\"}, messageEditNewText = \"\", "
              "messageEditNewHtml = Just \"<b>\"})");
}

// Members are initialised in the order they are declared, so the log must come before the
// transport that is given its address, and the transport before the client built on it. GoogleTest
// makes a new fixture for each test, so each starts with an empty log.
class HandleSendMessageTest : public ::testing::Test {
protected:
    CapturedLog log;
    FakeTransport transport{&log};
    matrixapi::MatrixApiClient client =
        matrixapi::newMatrixApiClientWithTransport(HomeServer{"hs.example"}, transport.transport());

    // The room ID holds a slash, a question mark and a hash, which would change the meaning of a
    // URL if left as they are, and the body holds quotes that both JSON and the log line have to
    // escape. Tests vary only the reply target and the edit.
    matrixapi::EventResponse send(const std::optional<EventId>& replyTo, const std::optional<MessageEdit>& edit) {
        return handleSendMessage(client, kAuthorization, kTxn, LocatedRoomId{"a/b?c#d", HomeServer{"hs"}}, replyTo,
                                 std::string("<b>hi</b>"), "hi \"there\"", edit);
    }

    // Parses everything logged so far, so a second call within a test also returns the earlier
    // entries.
    std::vector<e2e::LogEntry> entries() const { return e2e::parseLogEntries(log.all()); }
};

TEST_F(HandleSendMessageTest, SendsOnePutAndLogsTheAnnounceRequestAndEventIdLinesInOrder) {
    // The extra key shows that unknown members in the answer do not fail the decoding.
    transport.answer(jsonResponse(200, R"({"event_id":"$new","extra":[1]})"));

    EXPECT_EQ(send(EventId{"$ev1"}, std::nullopt), matrixapi::EventResponse{EventId{"$new"}});

    const std::vector<matrixapi::testing::SentRequest> sent = transport.sent();
    // An assertion that ends the test, because the lines below index the first request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.method, "PUT");
    // In the room ID, ! becomes %21, / becomes %2F, ? becomes %3F and # becomes %23, while the
    // colon before the server stays. The transaction ID is the last path segment.
    EXPECT_EQ(sent[0].request.path,
              "/_matrix/client/v3/rooms/%21a%2Fb%3Fc%23d:hs/send/m.room.message/5b2f0c1e-7a3d-4c8e-9f10-2d4b6a8c0e12");
    // The body is compared as text, so the sorted order of the keys matters as well as their
    // values.
    EXPECT_EQ(sent[0].body, R"({"body":"hi \"there\"","format":"org.matrix.custom.html","formatted_body":"<b>hi</b>",)"
                            R"("m.relates_to":{"m.in_reply_to":{"event_id":"$ev1"}},"msgtype":"m.text"})");
    const auto& headers = sent[0].request.requestHeaders;
    EXPECT_NE(std::find(headers.begin(), headers.end(), matrixapi::Header{"Authorization", "Bearer secret-token"}),
              headers.end());
    // Together with the three entries counted below, this puts the event-ID line after the
    // request.
    EXPECT_EQ(sent[0].logLinesBefore, 2u);  // the announce line and the request line come first

    const std::vector<e2e::LogEntry> lines = entries();
    ASSERT_EQ(lines.size(), 3u) << e2e::describe(lines);
    EXPECT_EQ(lines[0].module, "Corvane.Bot.Jobs.Handlers.SendMessage");
    // The room ID appears here with its slash, question mark and hash unchanged: percent-encoding
    // belongs to the path alone.
    EXPECT_EQ(lines[0].message,
              "Sending message in reply to EventId {unEventId = \"$ev1\"} \"hi \\\"there\\\"\" to room \"!a/b?c#d:hs\"…");
    EXPECT_EQ(lines[1].module, "Corvane.MatrixApi.Client");
    EXPECT_EQ(lines[2].module, "Corvane.Bot.Jobs.Log");
    EXPECT_EQ(lines[2].level, "DEBUG");
    EXPECT_EQ(lines[2].message, "EventId {unEventId = \"$new\"}");
    // Searches the raw log text rather than parsed entries, so the token is looked for in every
    // line, the request line included.
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
}

TEST_F(HandleSendMessageTest, AnEditBesideAReplyTargetIsAnnouncedAndSentWithoutItAndWarns) {
    transport.answer(jsonResponse(200, R"({"event_id":"$new"})"));

    // Both a reply target and an edit are given. The edit wins: $ev1 must be missing from the
    // request and from the announcement, and appear only in the warning.
    send(EventId{"$ev1"}, MessageEdit{EventId{"$orig"}, "new", std::nullopt});

    ASSERT_EQ(transport.sent().size(), 1u);
    // The outer body keeps the text and HTML of the send, while m.new_content carries the edit's
    // own text. As the edit has no HTML, m.new_content has neither format nor formatted_body. The
    // single m.relates_to object names $orig as the event to replace.
    EXPECT_EQ(transport.sent()[0].body,
              R"({"body":"hi \"there\"","format":"org.matrix.custom.html","formatted_body":"<b>hi</b>",)"
              R"("m.new_content":{"body":"new","msgtype":"m.text"},)"
              R"("m.relates_to":{"event_id":"$orig","rel_type":"m.replace"},"msgtype":"m.text"})");
    const std::vector<e2e::LogEntry> lines = entries();
    // One more than for a plain send: the warning stands directly after the announcement.
    ASSERT_EQ(lines.size(), 4u) << e2e::describe(lines);
    // The edit's own announcement, as without a reply target: the log tells what is sent.
    EXPECT_EQ(lines[0].message, "Sending message \"hi \\\"there\\\"\" to room \"!a/b?c#d:hs\"…");
    EXPECT_EQ(lines[1].level, "WARNING");
    EXPECT_EQ(lines[1].module, "Corvane.Bot.Jobs.Handlers.SendMessage");
    EXPECT_EQ(lines[1].message, "The reply target EventId {unEventId = \"$ev1\"} is ignored: an edit of EventId "
                                "{unEventId = \"$orig\"} cannot also be a reply");
}

TEST_F(HandleSendMessageTest, ARefusalOrAnAnswerWithoutEventIdReachesTheCallerWithoutAnEventIdLine) {
    struct Case {
        matrixapi::Response answer;
        std::string kind;
    };
    // The first answer is a refusal by status. The other three have status 200 but no usable event
    // ID: a misspelt key, a null and an empty string, each of which has to count as a decode
    // failure.
    for (const Case& c : std::vector<Case>{
             {jsonResponse(403, R"({"errcode":"M_FORBIDDEN","error":"no"})", "application/json", "Forbidden"),
              "FailureResponse"},
             {jsonResponse(200, R"({"eventId":"$x"})"), "DecodeFailure"},
             {jsonResponse(200, R"({"event_id":null})"), "DecodeFailure"},
             {jsonResponse(200, R"({"event_id":""})"), "DecodeFailure"},
         }) {
        SCOPED_TRACE(c.kind);
        // A new transport for each case lets the request count start at zero, but the log is the
        // fixture's and keeps growing.
        FakeTransport refusing{&log};
        refusing.answer(c.answer);
        // send() uses the fixture's client, so it has to be replaced for the request to reach this
        // case's transport.
        client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"hs.example"}, refusing.transport());
        // Entries of earlier cases are still in the log, so only the growth from here on says
        // something about this case.
        const std::size_t before = entries().size();
        try {
            send(std::nullopt, std::nullopt);
            // Without this, a send that returned normally would skip the catch block and its
            // checks unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const matrixapi::ClientError& error) {
            EXPECT_NE(std::string(error.what()).find(c.kind), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("secret-token"), std::string::npos) << error.what();
        }
        EXPECT_EQ(refusing.sent().size(), 1u);
        EXPECT_EQ(entries().size(), before + 2) << log.all();  // the announce and request lines only
    }
}

}  // namespace
}  // namespace corvane::bot::jobs::handlers
