#include "Corvane/MatrixApi/EventResponse.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::matrixapi {
namespace {

const RecordCodec& eventResponseCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "EventResponse", "EventResponse", {"eventResponseEventId"}};
    return codec;
}

}  // namespace

json::Value encodeEventResponse(const EventResponse& response) {
    return eventResponseCodec().write().field("eventResponseEventId", corvane::toJson(response.eventResponseEventId)).object();
}

json::Value toJson(const EventResponse& response) { return encodeEventResponse(response); }

json::Value encodeEventResponseList(const std::vector<EventResponse>& responses) {
    return json::encodeList(responses, encodeEventResponse);
}

EventResponse parseEventResponse(const json::Value& value) {
    const RecordReader r = eventResponseCodec().read(value);
    return EventResponse{r.required("eventResponseEventId", [](const json::Value& id) {
        EventId eventId = parseJsonEventId(id);
        // An answer that names no event says nothing of what was made: not understood, as one
        // without the key, so that no caller takes it for a sent message.
        if (eventId.unEventId.empty()) json::fail("an empty event ID names no event");
        return eventId;
    })};
}

std::vector<EventResponse> parseEventResponseList(const json::Value& value) {
    return json::decodeList(value, parseEventResponse);
}

void showsPrec(std::string& out, int prec, const EventResponse& response) {
    showRecord(out, prec, "EventResponse", field("eventResponseEventId", response.eventResponseEventId));
}

}  // namespace corvane::matrixapi
