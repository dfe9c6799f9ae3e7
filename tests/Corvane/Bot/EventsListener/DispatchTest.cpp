/*
 * Checks how handleRoomEvent routes one parsed room event: which events reach the reaction and
 * reply rules, in what order, and what is logged for the ones it skips. Each test parses JSON into
 * a client event, hands it over with rules derived from a bot configuration, then looks at the
 * captured log and at the jobs collected by WrittenJobs. The log capture, the job list and the set
 * of warned rooms are made anew for each event, so no case sees what an earlier one left.
 */
#include "Corvane/Bot/EventsListener/Dispatch.h"

#include "Corvane/Bot/BotTestSupport.h"

#include <gtest/gtest.h>

namespace corvane::bot {
namespace {

using testing::CapturedLog;
using testing::entriesOf;
using testing::WrittenJobs;

matrixapi::ClientEvent event(std::string_view json) { return matrixapi::parseClientEvent(json::parse(json)); }

TEST(DispatchTest, RoomMessagesGoToBothHandlersInTurnAndOtherEventsAreSkipped) {
    struct Case {
        std::string event;
        std::vector<std::string> lines;  // after "Handling event: "
    };
    // Log entries are compared whole, with level and module, so this prefix also proves that a
    // line came from the listener and not from one of the handlers.
    const std::string listener = "DEBUG Corvane.Bot.EventsListener: ";
    // With an empty configuration each handler logs that it has nothing to do. These two lines
    // therefore show that a message reached both handlers, and their order in the expected list
    // shows that reactions come first.
    const std::string noReactions =
        "DEBUG Corvane.Bot.EventsListener.Handlers.ReactToUsers: There is no configuration entries for “react to "
        "users” feature. No reactions will be left for the event.";
    const std::string noReplies =
        "DEBUG Corvane.Bot.EventsListener.Handlers.ReplyToMedia: There is no configuration entries for “reply to "
        "media” feature. No replies/messages will be posted for the event.";
    // The last two cases put control characters into the event type, room, sender and event ID.
    // The log must show them escaped, so that one event cannot start a log line of its own: a type
    // holding a newline before "[ERROR] forged" stays on one line, as x\n[ERROR] forged with a
    // visible backslash.
    const std::vector<Case> cases = {
        {R"({"type":"m.room.message","event_id":"$e","origin_server_ts":1,"room_id":"!r","sender":"@bot:hs",)"
         R"("content":{"msgtype":"m.notice","body":"x"}})",
         {listener + "Received m.room.message event type from room !r from user @bot:hs (event ID: $e)", noReactions,
          noReplies}},
        {R"({"type":"m.reaction","content":{}})", {listener + "No need to handle m.reaction event type (skipped)"}},
        {R"({"type":"x\n[ERROR] forged","content":{}})",
         {listener + "No need to handle x\\n[ERROR] forged event type (skipped)"}},
        {R"({"type":"m.room.message","event_id":"$e\r\nx","origin_server_ts":1,"room_id":"!r\u001b:hs","sender":"@a\u007f:hs",)"
         R"("content":{"msgtype":"m.text","body":"x"}})",
         {listener + "Received m.room.message event type from room !r\\ESC:hs from user @a\\DEL:hs (event ID: $e\\r\\nx)",
          noReactions, noReplies}},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        WrittenJobs written;
        const matrixapi::ClientEvent parsed = event(c.event);
        WarnedEncryptedRooms warned;
        handleRoomEvent(written.writer(), eventRulesOf(BotConfig{}), warned, parsed);
        // The first line is built with show from the same parsed event, so this test does not pin
        // the format of show itself, only that the line comes before the others.
        std::vector<std::string> expected = {listener + "Handling event: " + show(parsed)};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(entriesOf(log), expected) << c.event;
        // Holds for the room messages too, since the empty configuration has no rule that could
        // make a job.
        EXPECT_TRUE(written.jobs.empty());
    }
}

TEST(DispatchTest, ReactionsAreQueuedBeforeReplies) {
    CapturedLog log;
    WrittenJobs written;
    // The configuration names the reply rule first, yet the reaction must be queued first: the
    // order comes from the dispatch, not from the order of the keys.
    const BotConfig config = parseBotConfig(json::parse(R"({
        "reply_to_media": [{"message_template": ["nice"]}],
        "react_to_users": [{"leave_reactions": ["+1"]}]})"));
    WarnedEncryptedRooms warned;
    handleRoomEvent(written.writer(), eventRulesOf(config), warned,
                    event(R"({"type":"m.room.message","event_id":"$e","origin_server_ts":1,"room_id":"!r",)"
                          R"("sender":"@a:hs","content":{"msgtype":"m.image","body":"b","url":"mxc://hs/m"}})"));
    // An assertion that stops the test, because the next lines index both jobs.
    ASSERT_EQ(written.jobs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<jobs::BotJobSendReaction>(written.jobs[0]));
    EXPECT_TRUE(std::holds_alternative<jobs::BotJobSendMessage>(written.jobs[1]));
}

// A room message of `content`, with `more` members (each with its leading comma) as Synapse adds them.
std::string roomMessage(std::string_view content, std::string_view more = "") {
    // The extra members land beside "content", not inside it: content {} with more ,"state_key":""
    // ends in "content":{},"state_key":""}. Nothing is escaped or checked, so both arguments must
    // already be valid JSON text.
    return R"({"type":"m.room.message","event_id":"$e","origin_server_ts":1,"room_id":"!r:hs","sender":"@a:hs",)"
           R"("content":)" + std::string(content) + std::string(more) + "}";
}

TEST(DispatchTest, EditsDeletedMessagesAndStateGoToNoRuleWhileRepliesAndThreadMessagesDo) {
    struct Case {
        std::string name;
        std::string event;
        std::optional<std::string> skipped;  // the line after "Handling event: "; absent: to the rules
        std::size_t jobs = 0;                // made by the rules: a reaction, and a reply to media
    };
    // Starts with a comma because roomMessage appends it straight after the content.
    const std::string redactedBecause =
        R"(,"unsigned":{"age":20,"redacted_because":{"content":{},"event_id":"$x","origin_server_ts":2,)"
        R"("redacts":"$e","room_id":"!r:hs","sender":"@a:hs","type":"m.room.redaction","unsigned":{"age":10}},)"
        R"("redacted_by":"$x"})";
    // Has no braces of its own, so that a case can add further members, such as m.relates_to,
    // before closing the object.
    const std::string image = R"("msgtype":"m.image","body":"cat.png","url":"mxc://hs/m")";
    // Skipped cases leave jobs at its default of 0. The kept image content shows that a deletion
    // is recognised by its unsigned data and not by an empty content, and the m.location case that
    // an edit is recognised whatever its msgtype. For cases that reach the rules, a text makes 1
    // job, the reaction, and an image makes 2, the reaction and the reply to media.
    const std::vector<Case> cases = {
        {"an edit of a text",
         roomMessage(R"({"msgtype":"m.text","body":"* hello","m.new_content":{"msgtype":"m.text","body":"hello"},)"
                     R"("m.relates_to":{"event_id":"$o","rel_type":"m.replace"}})"),
         "No need to handle m.room.message edit event (skipped)"},
        {"an edit of an image's caption",
         roomMessage(R"({"msgtype":"m.image","body":"* my cat","url":"mxc://hs/m",)"
                     R"("m.new_content":{"msgtype":"m.image","body":"my cat","url":"mxc://hs/m"},)"
                     R"("m.relates_to":{"event_id":"$o","rel_type":"m.replace"}})"),
         "No need to handle m.room.message edit event (skipped)"},
        {"an edit of an image's caption whose fallback has no url, only its new content",
         roomMessage(R"({"msgtype":"m.image","body":"* my cat",)"
                     R"("m.new_content":{"msgtype":"m.image","body":"my cat","url":"mxc://hs/m"},)"
                     R"("m.relates_to":{"event_id":"$o","rel_type":"m.replace"}})"),
         "No need to handle m.room.message edit event (skipped)"},
        {"an edit of a message of a msgtype no reader knows",
         roomMessage(R"({"msgtype":"m.location","body":"* here","m.relates_to":{"event_id":"$o","rel_type":"m.replace"}})"),
         "No need to handle m.room.message edit event (skipped)"},
        {"a deleted text, its content {} as Synapse gives it", roomMessage("{}", redactedBecause),
         "No need to handle redacted m.room.message event (skipped)"},
        {"a deleted image whose content was kept", roomMessage("{" + image + "}", redactedBecause),
         "No need to handle redacted m.room.message event (skipped)"},
        {"a state event", roomMessage("{" + image + "}", R"(,"state_key":"","unsigned":{"age":5})"),
         "No need to handle m.room.message state event (skipped)"},
        {"a reply", roomMessage(R"({"msgtype":"m.text","body":"> <@b:hs> hi\n\nyes","m.relates_to":{"m.in_reply_to":{"event_id":"$o"}}})"),
         std::nullopt, 1},
        {"a thread message",
         roomMessage("{" + image + R"(,"m.relates_to":{"rel_type":"m.thread","event_id":"$root","is_falling_back":true,)"
                                    R"("m.in_reply_to":{"event_id":"$root"}}})"),
         std::nullopt, 2},
        {"a message whose unsigned data names no redaction", roomMessage("{" + image + "}", R"(,"unsigned":{"age":5})"),
         std::nullopt, 2},
    };
    const std::string listener = "DEBUG Corvane.Bot.EventsListener: ";
    // Neither rule names a user or a room, so the job count of a case depends on the event alone.
    const BotConfig config = parseBotConfig(json::parse(R"({
        "reply_to_media": [{"message_template": ["nice"]}],
        "react_to_users": [{"leave_reactions": ["+1"]}]})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        WrittenJobs written;
        WarnedEncryptedRooms warned;
        const matrixapi::ClientEvent parsed = event(c.event);
        // The listener reads each answer once, as the event stream's own reader does.
        EXPECT_EQ(matrixapi::parseClientEvent(json::parse(c.event)), parsed);
        handleRoomEvent(written.writer(), eventRulesOf(config), warned, parsed);
        EXPECT_EQ(written.jobs.size(), c.jobs) << c.event;
        // Only skipped events have their log compared, and it must hold exactly two lines, so a
        // handler that ran and logged anything would fail the case. Events that go to the rules
        // are judged by their job count.
        if (c.skipped) {
            EXPECT_EQ(entriesOf(log), (std::vector<std::string>{listener + "Handling event: " + show(parsed),
                                                                listener + *c.skipped}))
                << c.event;
        }
    }
}

}  // namespace
}  // namespace corvane::bot
