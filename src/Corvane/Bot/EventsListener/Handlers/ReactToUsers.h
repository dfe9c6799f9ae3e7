#pragma once
// The "react to users" handler: for one received room message, every react-to-users rule whose
// user and room filters the message passes queues one reaction job per reaction key.

#include "Corvane/Bot/BotConfig.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/SharedTypes.h"

#include <vector>

namespace corvane::bot {

// Walks the rules in order, logging each (debug, module
// Corvane.Bot.EventsListener.Handlers.ReactToUsers). A rule whose user filter, then room filter,
// does not pass is skipped with "Event mismatched filter (skipping this reaction config entry): "
// + the filter's text; a rule that applies logs "Leaving [keys] reactions for event E in room
// R…" and writes one BotJobSendReaction per key, in key order (duplicates included), each with a
// new transaction ID and in a write of its own. An empty rule list logs one line and queues
// nothing. Throws only what the writer or the random source throws.
void reactToUsersHandler(const jobs::BotJobsWriter& writeJob, const std::vector<BotConfigReactToUsers>& rules,
                         const RoomId& room, const Mxid& sender, const EventId& eventId);

}  // namespace corvane::bot
