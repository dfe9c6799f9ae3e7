/*
 * Runs the reaction handler on one fixed event and checks both of its outputs: the jobs it hands
 * to a writer and the lines it logs. Rules come from JSON through the configuration parser, go to
 * the handler in order, and each one is either skipped at its first failing filter or turned into
 * one job per reaction key. The expected log is compared as a whole, so the order of rules,
 * filters and messages is part of what is checked.
 */
#include "Corvane/Bot/EventsListener/Handlers/ReactToUsers.h"

#include "Corvane/Bot/BotTestSupport.h"
#include "Corvane/Json/Value.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane::bot {
namespace {

using jobs::BotJobSendReaction;
using testing::CapturedLog;
using testing::entriesOf;
using testing::messagesOf;
using testing::WrittenJobs;

constexpr std::string_view handlerModule = "Corvane.Bot.EventsListener.Handlers.ReactToUsers";

const RoomId room = LocatedRoomId{"r", HomeServer{"hs"}};
const Mxid alice{Username{"alice"}, HomeServer{"hs"}};
const EventId event{"$ev"};

std::vector<BotConfigReactToUsers> rules(std::string_view json) { return parseBotConfigReactToUsersList(json::parse(json)); }

// Throws std::bad_variant_access when the filter passed, so an expected mismatch that does not
// happen fails the test.
std::string mismatch(const FilterResult& result) { return std::get<FilterNotPassed>(result).filterNotPassedText; }

TEST(ReactToUsersTest, NoRulesMeansOneLineAndNoJob) {
    CapturedLog log;
    WrittenJobs written;
    reactToUsersHandler(written.writer(), {}, room, alice, event);
    EXPECT_TRUE(written.jobs.empty());
    EXPECT_EQ(messagesOf(log, handlerModule),
              (std::vector<std::string>{"DEBUG There is no configuration entries for “react to users” feature. No "
                                        "reactions will be left for the event."}));
}

TEST(ReactToUsersTest, EveryApplyingRuleQueuesOneJobPerKeyInOrderWithItsOwnTransaction) {
    CapturedLog log;
    WrittenJobs written;
    // The first rule has no filters and gives three jobs, keeping its repeated +1. The second
    // fails on the user, the third passes the user but fails on the room, and the fourth passes
    // and gives two, so five jobs are expected in all.
    const std::vector<BotConfigReactToUsers> config = rules(R"([
        {"leave_reactions": ["+1", "\ud83d\udc4d", "+1"]},
        {"users_filter": ["@bob:hs"], "leave_reactions": ["no"]},
        {"users_filter": ["@alice:hs"], "rooms_filter": ["!other:hs"], "leave_reactions": ["no"]},
        {"rooms_filter": ["!r:hs"], "leave_reactions": ["+1", "say \"hi\""]}
    ])");
    reactToUsersHandler(written.writer(), config, room, alice, event);

    std::vector<std::string> keys;
    std::set<std::string> transactions;
    for (const jobs::BotJob& job : written.jobs) {
        const auto& reaction = std::get<BotJobSendReaction>(job);
        EXPECT_EQ(reaction.botJobSendReactionRoomId, room);
        EXPECT_EQ(reaction.botJobSendReactionEventId, event);
        keys.push_back(reaction.botJobSendReactionKey);
        transactions.insert(uuidToText(reaction.botJobSendReactionTransactionId.unTransactionId));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"+1", "\xF0\x9F\x91\x8D", "+1", "+1", "say \"hi\""}));
    // The set drops duplicates, so equal sizes mean five distinct transactions, even though the
    // key +1 occurs three times.
    EXPECT_EQ(transactions.size(), keys.size());

    const std::string filters = "DEBUG Corvane.Bot.EventsListener.Filters: ";
    const std::string handler = "DEBUG Corvane.Bot.EventsListener.Handlers.ReactToUsers: ";
    // The second rule has no room line because the user mismatch ends it first. Calling the
    // filters again to build the expected texts adds nothing to the captured log, since a mismatch
    // writes no line. In the list of keys the emoji appears as its decimal code point, 128077,
    // while the job carries its UTF-8 bytes.
    EXPECT_EQ(entriesOf(log),
              (std::vector<std::string>{
                  handler + "Going through “react to users” configuration to see if this event is matching…",
                  handler + "Handling reaction config entry: " + show(config[0]),
                  filters + "There is no user filter (filter passed)",
                  filters + "There is no room filter (filter passed)",
                  handler + R"(Leaving ["+1","\128077","+1"] reactions for event $ev in room !r:hs…)",
                  handler + "Handling reaction config entry: " + show(config[1]),
                  handler + "Event mismatched filter (skipping this reaction config entry): " +
                      mismatch(filterByUser(config[1].botConfigReactToUsersUsersFilter, alice)),
                  handler + "Handling reaction config entry: " + show(config[2]),
                  filters + "User \"@alice:hs\" is one of these: " + show(*config[2].botConfigReactToUsersUsersFilter) +
                      " (filter passed)",
                  handler + "Event mismatched filter (skipping this reaction config entry): " +
                      mismatch(filterByRoom(config[2].botConfigReactToUsersRoomsFilter, room)),
                  handler + "Handling reaction config entry: " + show(config[3]),
                  filters + "There is no user filter (filter passed)",
                  filters + "Room \"!r:hs\" is one of these: " + show(*config[3].botConfigReactToUsersRoomsFilter) +
                      " (filter passed)",
                  handler + R"(Leaving ["+1","say \"hi\""] reactions for event $ev in room !r:hs…)",
              }));
}

TEST(ReactToUsersTest, TextsFromTheEventCannotBreakTheLeavingLine) {
    CapturedLog log;
    WrittenJobs written;
    // Both IDs contain line breaks, which would split the log entry if written raw, with a second
    // line starting with [ERROR]. The expected text is a raw literal, so its \r and \n are a
    // backslash and a letter.
    reactToUsersHandler(written.writer(), rules(R"([{"leave_reactions": ["k"]}])"), ServerlessRoomId{"r\n"}, alice,
                        EventId{"$e\r\n[ERROR] x"});
    EXPECT_EQ(messagesOf(log, handlerModule).back(),
              R"(DEBUG Leaving ["k"] reactions for event $e\r\n[ERROR] x in room !r\n…)");
    EXPECT_EQ(written.jobs.size(), 1u);
}

}  // namespace
}  // namespace corvane::bot
