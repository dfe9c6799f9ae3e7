#pragma once
// Received events: a room message typed by its msgtype, the event choice (room message or any
// other event), the room messages that are no new message (state, deleted, edits), and the
// event-stream answer (GET /_matrix/client/v3/events) that carries them.
// Also the debug renderings of the event envelope, which only the event rendering uses.

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/ClientEventGeneric.h"
#include "Corvane/MatrixApi/ReceivedContent.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::matrixapi {

using MRoomMessageTypeOneOfT = MEventTypeOneOf<MEventType::MRoomMessageType>;

// What is particular to an "m.room.message" event: its type and its typed content.
struct MRoomMessageClientEvent {
    MRoomMessageTypeOneOfT mRoomMessageClientEventType;  // always "m.room.message"
    MRoomMessageClientEventContent mRoomMessageClientEventContent;
    friend bool operator==(const MRoomMessageClientEvent&, const MRoomMessageClientEvent&) = default;
};

// {"content": <the content as encodeMRoomMessageClientEventContent writes it>, "type":
// "m.room.message"}; never fails.
json::Value encodeMRoomMessageClientEvent(const MRoomMessageClientEvent& event);
json::Value toJson(const MRoomMessageClientEvent& event);
json::Value encodeMRoomMessageClientEventList(const std::vector<MRoomMessageClientEvent>& events);
// Reads "type" (exactly the string "m.room.message", else at "type": "expected MEventTypeOneOf, but
// encountered K"), then "content" by parseMRoomMessageClientEventContent at "content". A value that
// is not an object, or a missing key, fails with the prefix
//   "parsing Corvane.MatrixApi.MRoomMessageClientEvent(MRoomMessageClientEvent) failed, ".
// Throws json::JsonDecodeError.
MRoomMessageClientEvent parseMRoomMessageClientEvent(const json::Value& value);

// A room message: both fields read from the same event object.
struct ClientEventMRoomMessage {
    ClientEventFull clientEventMRoomMessageEnvelope;
    MRoomMessageClientEvent clientEventMRoomMessageEvent;
    friend bool operator==(const ClientEventMRoomMessage&, const ClientEventMRoomMessage&) = default;
};

// A room message that is no new message from anyone, and so goes to no rule.
enum class PassedOverRoomMessage {
    StateEvent,  // holds a state key: room state, not a message anyone sent
    Redacted,    // deleted before it came: "unsigned" holds "redacted_because" (the content is {})
    Edit,        // replaces another message: its content's "m.relates_to" has "rel_type": "m.replace"
};

// Which of the three the message is, tested in this order, read from its envelope alone so that
// any msgtype counts; absent for every other message (a reply and a thread message included).
// - A state key counts when present, the empty one included.
// - "redacted_because" counts when "unsigned" is an object whose member of that key is not null.
// - An edit needs "m.relates_to" an object whose "rel_type" is the string "m.replace".
// Never fails. The draft form serves an event read by its ID, whatever its type.
std::optional<PassedOverRoomMessage> passedOverRoomMessageOf(const ClientEventFull& envelope);
std::optional<PassedOverRoomMessage> passedOverRoomMessageOf(const ClientEventDraft& envelope);

// Any other event: its envelope and the whole event object as received.
struct ClientEventOther {
    ClientEventDraft clientEventOtherEnvelope;
    json::Object clientEventOtherEvent;
    friend bool operator==(const ClientEventOther&, const ClientEventOther&) = default;
};

using ClientEvent = std::variant<ClientEventMRoomMessage, ClientEventOther>;

// An object whose "type" is the JSON string "m.room.message" is a room message: the full
// envelope is read first, then the room message, and a failure of either is the event's failure
// (never an other event). An edit's content (see PassedOverRoomMessage::Edit), which goes to no
// rule, is not read by its msgtype: the message holds it as the raw object, whatever it lacks.
// Every other object is an other event, read with the draft envelope. A value that is not an
// object fails with "expected ClientEvent, but encountered K". Throws json::JsonDecodeError.
ClientEvent parseClientEvent(const json::Value& value);
// The same, with the same result and failures, for a value that is read once: the content and an
// other event's object are moved out of it rather than copied, so that an answer's long texts are
// held once less while it is read. The value is left in an unspecified state.
ClientEvent parseClientEvent(json::Value&& value);
// Every element by parseClientEvent; the first failure ends the reading, at its index. A value that
// is not an array fails with "parsing [] failed, expected Array, but encountered K".
std::vector<ClientEvent> parseClientEventList(const json::Value& value);

// A room message writes its full envelope (the typed message adds nothing); an other event writes
// the object it kept, unchanged. Never fails.
json::Value encodeClientEvent(const ClientEvent& event);
json::Value toJson(const ClientEvent& event);
json::Value encodeClientEventFullList(const std::vector<ClientEvent>& events);

// One answer of the event stream.
struct EventsResponse {
    std::vector<ClientEvent> eventsResponseChunk;  // in the order received
    EventToken eventsResponseEnd;                  // where the next request starts
    EventToken eventsResponseStart;
    friend bool operator==(const EventsResponse&, const EventsResponse&) = default;
};

// {"chunk": [...], "end": ..., "start": ...}; never fails.
json::Value encodeEventsResponse(const EventsResponse& response);
json::Value toJson(const EventsResponse& response);
json::Value encodeEventsResponseList(const std::vector<EventsResponse>& responses);

// An answer as read: the events that decode, in order, and the failure of each event that does
// not. One event that no reader takes (a member's malformed message, say) must not fail the whole
// answer, or the listener would retry the same chunk for ever.
struct EventsResponseRead {
    EventsResponse eventsResponse;
    // Each with its whole path, so its text reads "Error in $.chunk[2].content: ...".
    std::vector<json::JsonDecodeError> eventFailures;
};

// Reads "chunk", "end" and "start" in this order. Each element of "chunk" is read by
// parseClientEvent; a failing element is left out of the chunk and its failure kept. A fault of
// the answer itself still fails it, throwing json::JsonDecodeError: a value that is not an object
// or a missing key, with the prefix
//   "parsing Corvane.MatrixApi.EventsResponse(EventsResponse) failed, ";
// at "chunk", "parsing [] failed, expected Array, but encountered K"; at "end" or "start",
// "parsing Text failed, expected String, but encountered K".
EventsResponseRead parseEventsResponse(const json::Value& value);
// The same for a value that is read once; each event by parseClientEvent(json::Value&&).
EventsResponseRead parseEventsResponse(json::Value&& value);

// ---- Debug renderings, in parentheses at precedence 11 or more.

// "MRoomMessageClientEvent {mRoomMessageClientEventType = MRoomMessageType,
// mRoomMessageClientEventContent = MRoomMessageClientEventContentMText (...)}".
void showsPrec(std::string& out, int prec, const MRoomMessageClientEvent& event);
// "ClientEventGeneric {clientEventGenericType = \"m.room.message\", clientEventGenericContent =
// Object (fromList [...]), clientEventGenericEventId = Identity (EventId {...}), ...}": the four
// wrapped fields as "Identity x" in the full form and "Just x" / "Nothing" in the draft form, each
// x at precedence 11 (a negative timestamp as "(-5)"); the state key and unsigned as "Just x" /
// "Nothing" in both forms.
void showsPrec(std::string& out, int prec, const ClientEventFull& envelope);
void showsPrec(std::string& out, int prec, const ClientEventDraft& envelope);
// "ClientEventMRoomMessage (envelope) (room message)" or "ClientEventOther (envelope) (Object (...))".
void showsPrec(std::string& out, int prec, const ClientEvent& event);
// "EventsResponse {eventsResponseChunk = [event,event], eventsResponseEnd = EventToken {...},
// eventsResponseStart = EventToken {...}}": the form of the "Received next events chunk:" line.
void showsPrec(std::string& out, int prec, const EventsResponse& response);

}  // namespace corvane::matrixapi
