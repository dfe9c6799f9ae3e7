/*
 * Checks how a bot job is rendered as text and how two jobs compare. The rendering puts the
 * constructor name first and then the fields in order without their names, with nested values in
 * parentheses. The jobs share fixed ids so that the expected texts can be written out in full.
 */
#include "Corvane/Bot/Jobs/BotJob.h"

#include <gtest/gtest.h>

namespace corvane::bot::jobs {
namespace {

// The result of parseUuid is dereferenced without a check while the globals are set up, so the
// literal must stay a well-formed UUID.
const TransactionId txn{*parseUuid("3f2a7c1e-9b4d-4e8a-b6c5-1d2e3f4a5b6c")};
const RoomId located = LocatedRoomId{"AbCdEf", HomeServer{"hs1"}};
const RoomId serverless = ServerlessRoomId{"AbCdEf"};

TEST(BotJobTest, RendersPositionallyAsTheConsumerLogsIt) {
    const std::string t = "(TransactionId {unTransactionId = 3f2a7c1e-9b4d-4e8a-b6c5-1d2e3f4a5b6c}) ";
    struct Case {
        BotJob job;
        std::string text;
    };
    // Text is shown by code point, not by byte: the bytes C3 A9 are U+00E9, shown as \233, and F0
    // 9F 91 8D are U+1F44D, shown as \128077. Quotes and newlines are escaped, so a job stays on
    // one log line.
    const std::vector<Case> cases = {
        {BotJobSendReaction{txn, located, EventId{"$ev1"}, "\xC3\xA9"},
         "BotJobSendReaction " + t + R"((LocatedRoomId "AbCdEf" (HomeServer {unHomeServer = "hs1"})) )"
                                     R"((EventId {unEventId = "$ev1"}) "\233")"},
        {BotJobSendReaction{txn, serverless, EventId{"$e"}, "\xF0\x9F\x91\x8D"},
         "BotJobSendReaction " + t + R"((ServerlessRoomId "AbCdEf") (EventId {unEventId = "$e"}) "\128077")"},
        {BotJobSendMessage{txn, serverless, EventId{"$ev1"}, std::nullopt, "Got it"},
         "BotJobSendMessage " + t + R"((ServerlessRoomId "AbCdEf") (Just (EventId {unEventId = "$ev1"})) Nothing "Got it")"},
        {BotJobSendMessage{txn, serverless, std::nullopt, "<b>Got it</b>", "Got it"},
         "BotJobSendMessage " + t + R"((ServerlessRoomId "AbCdEf") Nothing (Just "<b>Got it</b>") "Got it")"},
        {BotJobSendMessage{txn, serverless, std::nullopt, std::nullopt, ""},
         "BotJobSendMessage " + t + R"((ServerlessRoomId "AbCdEf") Nothing Nothing "")"},
        {BotJobSendMessage{txn, serverless, std::nullopt, std::nullopt, "say \"hi\"\nbye"},
         "BotJobSendMessage " + t + R"((ServerlessRoomId "AbCdEf") Nothing Nothing "say \"hi\"\nbye")"},
    };
    for (const Case& c : cases) EXPECT_EQ(showBotJob(c.job), c.text);

    std::string nested;
    // Precedence 11 is that of a constructor argument, where a value with fields of its own needs
    // parentheses.
    showsPrec(nested, 11, cases[0].job);
    EXPECT_EQ(nested, "(" + cases[0].text + ")");
}

TEST(BotJobTest, EqualityComparesKindAndEveryField) {
    const BotJob reaction = BotJobSendReaction{txn, located, EventId{"$e"}, "k"};
    EXPECT_EQ(reaction, (BotJob{BotJobSendReaction{txn, located, EventId{"$e"}, "k"}}));
    EXPECT_NE(reaction, (BotJob{BotJobSendReaction{newTransactionId(), located, EventId{"$e"}, "k"}}));
    EXPECT_NE(reaction, (BotJob{BotJobSendMessage{txn, located, EventId{"$e"}, std::nullopt, "k"}}));
    // An absent fourth field and an empty one are different jobs.
    EXPECT_NE((BotJob{BotJobSendMessage{txn, located, std::nullopt, std::nullopt, "k"}}),
              (BotJob{BotJobSendMessage{txn, located, std::nullopt, "", "k"}}));
}

}  // namespace
}  // namespace corvane::bot::jobs
