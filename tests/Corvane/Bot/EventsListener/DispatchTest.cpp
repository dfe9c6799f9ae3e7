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
    const std::string listener = "DEBUG Corvane.Bot.EventsListener: ";
    const std::string noReactions =
        "DEBUG Corvane.Bot.EventsListener.Handlers.ReactToUsers: There is no configuration entries for “react to "
        "users” feature. No reactions will be left for the event.";
    const std::string noReplies =
        "DEBUG Corvane.Bot.EventsListener.Handlers.ReplyToMedia: There is no configuration entries for “reply to "
        "media” feature. No replies/messages will be posted for the event.";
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
        handleRoomEvent(written.writer(), eventRulesOf(BotConfig{}), parsed);
        std::vector<std::string> expected = {listener + "Handling event: " + show(parsed)};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(entriesOf(log), expected) << c.event;
        EXPECT_TRUE(written.jobs.empty());
    }
}

TEST(DispatchTest, ReactionsAreQueuedBeforeReplies) {
    CapturedLog log;
    WrittenJobs written;
    const BotConfig config = parseBotConfig(json::parse(R"({
        "reply_to_media": [{"message_template": ["nice"]}],
        "react_to_users": [{"leave_reactions": ["+1"]}]})"));
    handleRoomEvent(written.writer(), eventRulesOf(config),
                    event(R"({"type":"m.room.message","event_id":"$e","origin_server_ts":1,"room_id":"!r",)"
                          R"("sender":"@a:hs","content":{"msgtype":"m.image","body":"b","url":"mxc://hs/m"}})"));
    ASSERT_EQ(written.jobs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<jobs::BotJobSendReaction>(written.jobs[0]));
    EXPECT_TRUE(std::holds_alternative<jobs::BotJobSendMessage>(written.jobs[1]));
}

}  // namespace
}  // namespace corvane::bot
