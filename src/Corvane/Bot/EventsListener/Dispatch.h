#pragma once
// The event dispatch of the events listener: every received event is logged; a room message
// goes to the "react to users" handler and then to the "reply to media" handler, unless it is no
// new message (state, deleted, an edit); any other event is skipped, and an encrypted room is
// warned of once. Part of the listener's module: its lines name Corvane.Bot.EventsListener.

#include "Corvane/Bot/BotConfig.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"
#include "Corvane/SharedTypes.h"

#include <vector>

namespace corvane::bot {

// The rule lists of the configuration, an absent list as an empty one, so that the handlers
// cannot tell the two apart. Fixed for the life of the listener.
struct EventRules {
    std::vector<BotConfigReactToUsers> reactToUsers;
    std::vector<BotConfigReplyToMedia> replyToMedia;
};

EventRules eventRulesOf(const BotConfig& config);

// The rooms whose encrypted messages have been warned of, so that each room gives one warning
// however many come. The listener's loop holds one for its whole run. It grows by one room at
// most for each room the bot's account is in, which are few: a list searched in order serves.
struct WarnedEncryptedRooms {
    std::vector<RoomId> warnedEncryptedRooms;
};

// Logs "Handling event: " + the event's rendering, then:
// - A room message that passedOverRoomMessageOf names goes to no rule: "No need to handle
//   m.room.message state event (skipped)", "... redacted m.room.message event ..." or
//   "... m.room.message edit event ...".
// - Any other room message: logs where it comes from ("Received m.room.message event type from
//   room R from user U (event ID: E)") and runs reactToUsersHandler, then replyToMediaHandler,
//   both always and with the jobs writer.
// - Any other event: "No need to handle " + its type + " event type (skipped)". Before it, the
//   first "m.room.encrypted" event of a room not yet in `warned` warns "Cannot read the encrypted
//   messages of room R, which go to no rule: the bot cannot decrypt messages, so put it in a new
//   room made without encryption", and its room is added; one without a room warns of nothing,
//   and so does an event of any other type.
//
// Texts of the event that these lines show bare have their control characters escaped. Catches
// nothing.
void handleRoomEvent(const jobs::BotJobsWriter& writeJob, const EventRules& rules, WarnedEncryptedRooms& warned,
                     const matrixapi::ClientEvent& event);

}  // namespace corvane::bot
