/*
 * Renders an event ID with show and writes it to the debug log under this module's own name.
 */
#include "Corvane/Bot/Jobs/Log.h"

#include "Corvane/Log.h"
#include "Corvane/Show.h"

namespace corvane::bot::jobs {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.Jobs.Log";

}  // namespace

void logSentEventId(const EventId& eventId) {
    logDebug(logModule, [&] { return show(eventId); });
}

}  // namespace corvane::bot::jobs
