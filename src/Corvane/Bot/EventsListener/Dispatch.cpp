#include "Corvane/Bot/EventsListener/Dispatch.h"

#include "Corvane/Bot/EventsListener/Handlers/ReactToUsers.h"
#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <algorithm>
#include <string_view>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener";

constexpr std::string_view encryptedEventType = "m.room.encrypted";

std::string_view passedOverText(matrixapi::PassedOverRoomMessage kind) {
    switch (kind) {
        case matrixapi::PassedOverRoomMessage::StateEvent: return "m.room.message state event";
        case matrixapi::PassedOverRoomMessage::Redacted: return "redacted m.room.message event";
        case matrixapi::PassedOverRoomMessage::Edit: return "m.room.message edit event";
    }
    return "m.room.message event";
}

// Nothing in the room can be read, and nothing else says so at the levels people run at. The
// line may be the only one read in a long log, so it names the fix too: a new room, as a room's
// encryption cannot be turned off. An encrypted event is what tells that a message went unread: the
// room's m.room.encryption state event says that the room is encrypted, but it came before the bot
// did, and the stream brings only what comes after.
void warnOfEncryptedRoomOnce(WarnedEncryptedRooms& warned, const matrixapi::ClientEventDraft& envelope) {
    if (envelope.clientEventGenericType != encryptedEventType || !envelope.clientEventGenericRoomId) return;
    const RoomId& room = *envelope.clientEventGenericRoomId;
    std::vector<RoomId>& rooms = warned.warnedEncryptedRooms;
    if (std::find(rooms.begin(), rooms.end(), room) != rooms.end()) return;
    rooms.push_back(room);
    logWarn(logModule, [&] {
        return "Cannot read the encrypted messages of room " + escapeControlCharacters(roomIdToText(room)) +
               ", which go to no rule: the bot cannot decrypt messages, so put it in a new room made without "
               "encryption";
    });
}

}  // namespace

EventRules eventRulesOf(const BotConfig& config) {
    return EventRules{config.botConfigReactToUsers.value_or(std::vector<BotConfigReactToUsers>{}),
                      config.botConfigReplyToMedia.value_or(std::vector<BotConfigReplyToMedia>{})};
}

void handleRoomEvent(const jobs::BotJobsWriter& writeJob, const EventRules& rules, WarnedEncryptedRooms& warned,
                     const matrixapi::ClientEvent& event) {
    logDebug(logModule, [&](std::string& out) {
        out += "Handling event: ";
        showsPrec(out, 0, event);
    });
    const auto* message = std::get_if<matrixapi::ClientEventMRoomMessage>(&event);
    if (!message) {
        const matrixapi::ClientEventDraft& envelope = std::get<matrixapi::ClientEventOther>(event).clientEventOtherEnvelope;
        warnOfEncryptedRoomOnce(warned, envelope);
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
