#include "Corvane/Bot/EventsListener/Dispatch.h"

#include "Corvane/Bot/EventsListener/Handlers/ReactToUsers.h"
#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <string_view>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener";

std::string_view passedOverText(matrixapi::PassedOverRoomMessage kind) {
    switch (kind) {
        case matrixapi::PassedOverRoomMessage::StateEvent: return "m.room.message state event";
        case matrixapi::PassedOverRoomMessage::Redacted: return "redacted m.room.message event";
        case matrixapi::PassedOverRoomMessage::Edit: return "m.room.message edit event";
    }
    return "m.room.message event";
}

}  // namespace

EventRules eventRulesOf(const BotConfig& config) {
    return EventRules{config.botConfigReactToUsers.value_or(std::vector<BotConfigReactToUsers>{}),
                      config.botConfigReplyToMedia.value_or(std::vector<BotConfigReplyToMedia>{})};
}

void handleRoomEvent(const jobs::BotJobsWriter& writeJob, const EventRules& rules, const matrixapi::ClientEvent& event) {
    logDebug(logModule, [&](std::string& out) {
        out += "Handling event: ";
        showsPrec(out, 0, event);
    });
    const auto* message = std::get_if<matrixapi::ClientEventMRoomMessage>(&event);
    if (!message) {
        const matrixapi::ClientEventDraft& envelope = std::get<matrixapi::ClientEventOther>(event).clientEventOtherEnvelope;
        logDebug(logModule, [&] {
            return "No need to handle " + escapeControlCharacters(envelope.clientEventGenericType) +
                   " event type (skipped)";
        });
        return;
    }
    const matrixapi::ClientEventFull& envelope = message->clientEventMRoomMessageEnvelope;
    if (const auto passedOver = matrixapi::passedOverRoomMessageOf(envelope)) {
        logDebug(logModule, [&] { return "No need to handle " + std::string(passedOverText(*passedOver)) + " (skipped)"; });
        return;
    }
    const RoomId& room = envelope.clientEventGenericRoomId;
    const Mxid& sender = envelope.clientEventGenericSender;
    const EventId& eventId = envelope.clientEventGenericEventId;
    logDebug(logModule, [&] {
        return "Received " + std::string(mEventTypeOneOfText(message->clientEventMRoomMessageEvent.mRoomMessageClientEventType)) +
               " event type from room " + escapeControlCharacters(roomIdToText(room)) + " from user " +
               escapeControlCharacters(mxidToText(sender)) + " (event ID: " + escapeControlCharacters(eventId.unEventId) + ")";
    });
    reactToUsersHandler(writeJob, rules.reactToUsers, room, sender, eventId);
    replyToMediaHandler(writeJob, rules.replyToMedia, room, sender, eventId,
                        message->clientEventMRoomMessageEvent.mRoomMessageClientEventContent);
}

}  // namespace corvane::bot
