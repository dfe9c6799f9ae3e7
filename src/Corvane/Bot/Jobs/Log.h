#pragma once
// The log line that names the event a send created, shared by the message and reaction senders.

#include "Corvane/SharedTypes.h"

namespace corvane::bot::jobs {

// Writes the event ID's rendering, "EventId {unEventId = " + the quoted ID + "}", as one debug
// line of this module. Never fails.
void logSentEventId(const EventId& eventId);

}  // namespace corvane::bot::jobs
