/*
 * Turns one received room message into reaction jobs. Each rule is tested against the sender and
 * then the room through firstMismatch, and a rule that passes hands its keys to writeJob, which
 * queues them for a later send. Rules are independent of each other: a match does not end the
 * walk, so two matching rules that both list the same key give two jobs.
 */
#include "Corvane/Bot/EventsListener/Handlers/ReactToUsers.h"

#include "Corvane/Bot/EventsListener/Handlers/FirstMismatch.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener.Handlers.ReactToUsers";

}  // namespace

void reactToUsersHandler(const jobs::BotJobsWriter& writeJob, const std::vector<BotConfigReactToUsers>& rules,
                         const RoomId& room, const Mxid& sender, const EventId& eventId) {
    if (rules.empty()) {
        logDebug(logModule,
                 "There is no configuration entries for “react to users” feature. "
                 "No reactions will be left for the event.");
        return;
    }
    logDebug(logModule, "Going through “react to users” configuration to see if this event is matching…");
    for (const BotConfigReactToUsers& rule : rules) {
        logDebug(logModule, [&] { return "Handling reaction config entry: " + show(rule); });
        // The lambdas put each filter off until firstMismatch calls it, so a sender mismatch
        // leaves the room filter unrun and its debug line unwritten.
        const std::optional<std::string> mismatch = firstMismatch({
            [&] { return filterByUser(rule.botConfigReactToUsersUsersFilter, sender); },
            [&] { return filterByRoom(rule.botConfigReactToUsersRoomsFilter, room); },
        });
        if (mismatch) {
            logDebug(logModule, [&] { return "Event mismatched filter (skipping this reaction config entry): " + *mismatch; });
            continue;
        }
        const std::vector<std::string>& keys = rule.botConfigReactToUsersLeaveReactions.elements;
        logDebug(logModule, [&] {
            return "Leaving " + show(keys) + " reactions for event " + escapeControlCharacters(eventId.unEventId) +
                   " in room " + escapeControlCharacters(roomIdToText(room)) + "…";
        });
        // The transaction ID is made inside the loop because a Matrix homeserver takes a repeated
        // ID for a resend of the same request.
        for (const std::string& key : keys) writeJob(jobs::BotJobSendReaction{newTransactionId(), room, eventId, key});
    }
}

}  // namespace corvane::bot
