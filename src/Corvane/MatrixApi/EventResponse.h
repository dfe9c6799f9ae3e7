#pragma once
// The homeserver's answer to an event-sending call (PUT .../send/{eventType}/{txnId}): the ID of
// the event it created.

#include "Corvane/Json/Value.h"
#include "Corvane/SharedTypes.h"

#include <string>
#include <vector>

namespace corvane::matrixapi {

struct EventResponse {
    EventId eventResponseEventId;  // any text, as received
    friend bool operator==(const EventResponse&, const EventResponse&) = default;
};

// {"event_id": ...}; never fails.
json::Value encodeEventResponse(const EventResponse& response);
json::Value toJson(const EventResponse& response);
json::Value encodeEventResponseList(const std::vector<EventResponse>& responses);
// Reads "event_id" (other keys are ignored); throws json::JsonDecodeError with
// "parsing Corvane.MatrixApi.EventResponse(EventResponse) failed, " + "expected Object, but
// encountered K" or "key \"event_id\" not found", or at $['event_id'] with "parsing Text failed, ..."
// or, for the empty text, "an empty event ID names no event".
EventResponse parseEventResponse(const json::Value& value);
std::vector<EventResponse> parseEventResponseList(const json::Value& value);

// "EventResponse {eventResponseEventId = EventId {unEventId = \"...\"}}".
void showsPrec(std::string& out, int prec, const EventResponse& response);

}  // namespace corvane::matrixapi
