#pragma once
// The client event envelope: the outer record of every event that the event stream delivers
// (type, content, ID, timestamp, room, sender, state key, unsigned data). One record template
// serves two forms: room messages are read in the full form, whose event ID, timestamp, room and
// sender must be present; every other event in the draft form, where those four may be absent.

#include "Corvane/Json/Value.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::matrixapi {

// The wrapper of the full form: the value itself.
template <class T>
using Identity = T;

// Wrap applies to the event ID, the timestamp, the room and the sender only: std::optional in the
// draft form, Identity in the full form. The other four fields are the same in both forms.
template <template <class> class Wrap>
struct ClientEventGeneric {
    std::string clientEventGenericType;      // any text, as sent ("m.room.message", ...)
    json::Object clientEventGenericContent;  // the content object as received
    Wrap<EventId> clientEventGenericEventId;
    // A whole number of any size, held as a json::Number with exponent 0 (its digits exact).
    Wrap<json::Number> clientEventGenericOriginServerTs;
    Wrap<RoomId> clientEventGenericRoomId;
    Wrap<Mxid> clientEventGenericSender;
    std::optional<std::string> clientEventGenericStateKey;
    std::optional<json::Value> clientEventGenericUnsigned;  // any value, as received
    friend bool operator==(const ClientEventGeneric&, const ClientEventGeneric&) = default;
};

using ClientEventDraft = ClientEventGeneric<std::optional>;
using ClientEventFull = ClientEventGeneric<Identity>;

// Reads the envelope from one event object, field by field in declaration order; the first
// failure is thrown as json::JsonDecodeError.
// - Keys that are no field are ignored.
// Two failures carry the envelope's own prefix, both at the event's path:
// "parsing Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) failed, " +
// - "expected Object, but encountered K", for a value that is not an object;
// - "key \"k\" not found", for a missing required key.
// A bad field value fails at the field's key with its reader's own text:
// - "parsing Text failed, ..." for type, event_id and state_key;
// - "parsing KeyMap failed, ..." for content;
// - "parsing Integer failed, ..." for origin_server_ts: not a number, an exponent over 1024, a
//   fraction;
// - the room-ID reader's text for room_id, and the user-ID reader's for sender.
//
// Draft form: "type" and "content" are required; the other six fields are absent when their key
// is missing or holds null.
ClientEventDraft parseClientEventDraft(const json::Value& value);
// Full form: "event_id", "origin_server_ts", "room_id" and "sender" are required too, and null
// there fails in the field's reader with the kind "Null".
ClientEventFull parseClientEventFull(const json::Value& value);
// The key of an envelope's content, "content".
const std::string& clientEventContentKey();
// Arrays of envelopes; a value that is not an array fails with "parsing [] failed, expected
// Array, but encountered K", an element's failure at its index.
std::vector<ClientEventDraft> parseClientEventDraftList(const json::Value& value);
std::vector<ClientEventFull> parseClientEventFullList(const json::Value& value);

// The object of all eight keys ("content", "event_id", "origin_server_ts", "room_id", "sender",
// "state_key", "type", "unsigned"); an absent value is written as null. Never fails.
json::Value encodeClientEventDraft(const ClientEventDraft& event);
json::Value encodeClientEventFull(const ClientEventFull& event);
json::Value toJson(const ClientEventDraft& event);
json::Value toJson(const ClientEventFull& event);
json::Value encodeClientEventGenericList(const std::vector<ClientEventDraft>& events);
json::Value encodeClientEventGenericList(const std::vector<ClientEventFull>& events);

}  // namespace corvane::matrixapi
