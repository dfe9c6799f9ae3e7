/*
 * Reads, writes and renders received Matrix events and the event-stream answer that carries them.
 * An answer's chunk goes element by element through parseClientEvent, which looks at the event's
 * "type" and yields either a room message (full envelope plus typed content) or another event
 * (draft envelope plus the raw object). Reading has a copying form for const values and a moving
 * form for values read once; both must keep the same checks in the same order so that their
 * results and failures agree. Writing starts from the envelope or the raw object, not from the
 * typed content.
 */
#include "Corvane/MatrixApi/ReceivedEvents.h"

#include "Corvane/Json/Show.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/MatrixApi/MessageContent.h"
#include "Corvane/MatrixApi/Msgtype.h"
#include "Corvane/Show.h"

#include <optional>
#include <utility>

namespace corvane::matrixapi {
namespace {

constexpr std::string_view redactedBecauseText = "redacted_because";

// Built on the first call and shared after that. The names listed here must match those given to
// field() and required() below, since the codec derives the JSON keys from them:
// "mRoomMessageClientEventType" becomes "type".
const RecordCodec& mRoomMessageClientEventCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "MRoomMessageClientEvent", "MRoomMessageClientEvent",
                                   {"mRoomMessageClientEventType", "mRoomMessageClientEventContent"}};
    return codec;
}

// The codec derives "chunk", "end" and "start" from these names. readChunk also asks it for the
// chunk key, so error paths follow the same naming as the reader.
const RecordCodec& eventsResponseCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "EventsResponse", "EventsResponse",
                                   {"eventsResponseChunk", "eventsResponseEnd", "eventsResponseStart"}};
    return codec;
}

// The chunk of an answer: each element on its own, a failing one set aside with its whole path.
// With `consume`, the value is not const (the caller's own) and each element is read as one that
// is read once.
std::vector<ClientEvent> readChunk(const json::Value& value, std::vector<json::JsonDecodeError>& failures,
                                   bool consume) {
    const json::Array* array = value.asArray();
    // Thrown from here, this failure passes through the required() call that runs readChunk, so
    // the answer as a whole fails and nothing is set aside.
    if (!array) json::fail(json::parsingFailed("[]", json::typeMismatch("Array", value)));
    const std::string& chunkKey = eventsResponseCodec().key("eventsResponseChunk");
    std::vector<ClientEvent> events;
    // An upper bound: failing elements add nothing, so the result may be shorter than the array.
    events.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
        try {
            const json::Value& element = (*array)[i];
            // The const_cast relies on consume being set solely by the json::Value&& overload,
            // whose value is not const. A failed element may be left half emptied, which is
            // allowed as the loop does not read it again.
            events.push_back(consume ? parseClientEvent(std::move(const_cast<json::Value&>(element)))
                                     : parseClientEvent(element));
        } catch (json::JsonDecodeError& e) {
            // prepend adds to the front of the path, so the inner step goes first: a failure in
            // the content of element 2 grows from content to [2].content to chunk[2].content. The
            // key is added by hand because an exception caught here does not reach required(). The
            // index is that of the received array, not of the shortened result.
            e.prepend(i);
            e.prepend(chunkKey);
            failures.push_back(std::move(e));
        }
    }
    return events;
}

// ---- envelope renderings

// A field that the full form holds as it is: "Identity x".
template <class T>
struct IdentityShown {
    const T& value;
};
// A field that may be absent: "Nothing" or "Just x".
template <class T>
struct MaybeShown {
    const std::optional<T>& value;
};

// The held value at precedence 11; a timestamp as its plain digits.
template <class T>
void showHeld(std::string& out, const T& value) {
    using corvane::showsPrec;  // texts: the module's own overloads would hide them
    // The using-declaration leaves argument-dependent lookup on, so types of this namespace still
    // find their own overloads.
    showsPrec(out, 11, value);
}
// This non-template overload wins over the template for a json::Number, so timestamps come here. A
// negative one is parenthesised at precedence 11: -5 gives "(-5)".
void showHeld(std::string& out, const json::Number& timestamp) { json::showsPrecInteger(out, 11, timestamp); }

// The wrapper's text is a field's value, which is never parenthesised.
template <class T>
void showsPrec(std::string& out, int, const IdentityShown<T>& shown) {
    out += "Identity ";
    showHeld(out, shown.value);
}

template <class T>
void showsPrec(std::string& out, int, const MaybeShown<T>& shown) {
    if (!shown.value) {
        out += "Nothing";
        return;
    }
    out += "Just ";
    showHeld(out, *shown.value);
}

// Together with the overload below, picks the rendering from the field's declared type. The result
// refers to the field, so it must not outlive the envelope.
template <class T>
IdentityShown<T> wrapped(const T& value) {
    return {value};
}
// Both overloads fit an optional, and this one is chosen as the more specialised.
template <class T>
MaybeShown<T> wrapped(const std::optional<T>& value) {
    return {value};
}

// One body serves both envelope forms: Wrap decides whether the four middle fields are plain or
// optional, and wrapped() follows. The state key and the unsigned data are optional in either
// form, so they name MaybeShown directly.
template <template <class> class Wrap>
void showEnvelope(std::string& out, int prec, const ClientEventGeneric<Wrap>& e) {
    showRecord(out, prec, "ClientEventGeneric", field("clientEventGenericType", e.clientEventGenericType),
               field("clientEventGenericContent", json::ObjectAsValue{e.clientEventGenericContent}),
               field("clientEventGenericEventId", wrapped(e.clientEventGenericEventId)),
               field("clientEventGenericOriginServerTs", wrapped(e.clientEventGenericOriginServerTs)),
               field("clientEventGenericRoomId", wrapped(e.clientEventGenericRoomId)),
               field("clientEventGenericSender", wrapped(e.clientEventGenericSender)),
               field("clientEventGenericStateKey", MaybeShown<std::string>{e.clientEventGenericStateKey}),
               field("clientEventGenericUnsigned", MaybeShown<json::Value>{e.clientEventGenericUnsigned}));
}

}  // namespace

json::Value encodeMRoomMessageClientEvent(const MRoomMessageClientEvent& event) {
    return mRoomMessageClientEventCodec()
        .write()
        .field("mRoomMessageClientEventType", mEventTypeOneOfToJSON(event.mRoomMessageClientEventType))
        .field("mRoomMessageClientEventContent",
               encodeMRoomMessageClientEventContent(event.mRoomMessageClientEventContent))
        .object();
}
json::Value toJson(const MRoomMessageClientEvent& event) { return encodeMRoomMessageClientEvent(event); }
json::Value encodeMRoomMessageClientEventList(const std::vector<MRoomMessageClientEvent>& events) {
    // Takes the encode function by name because toJson is overloaded and could not be deduced as
    // an argument.
    return json::encodeList(events, encodeMRoomMessageClientEvent);
}

MRoomMessageClientEvent parseMRoomMessageClientEvent(const json::Value& value) {
    const RecordReader r = mRoomMessageClientEventCodec().read(value);
    // Braced initialisers run left to right, so the type is checked before the content and its
    // failure is the one reported when both are wrong.
    return MRoomMessageClientEvent{
        r.required("mRoomMessageClientEventType", parseJsonMEventTypeOneOf<MEventType::MRoomMessageType>),
        r.required("mRoomMessageClientEventContent", parseMRoomMessageClientEventContent),
    };
}

namespace {

// Whether a message's content replaces another message's: its "m.relates_to" is an object whose
// "rel_type" is the string "m.replace".
bool isEditContent(const json::Object& content) {
    // Each step yields null when the member is missing or of another kind, so the chain ends in
    // false rather than a throw. A "rel_type" of "m.thread" gives false, and so does an
    // "m.relates_to" that is a string.
    const json::Value* relation = content.find(mRelatesToText);
    const json::Object* relationObject = relation ? relation->asObject() : nullptr;
    const json::Value* relType = relationObject ? relationObject->find(relTypeText) : nullptr;
    const std::string* relTypeString = relType ? relType->asString() : nullptr;
    return relTypeString && *relTypeString == mReplaceText;
}

template <template <typename> class F>
std::optional<PassedOverRoomMessage> passedOverOf(const ClientEventGeneric<F>& envelope) {
    // The order decides when several marks are present: an event with both a state key and a
    // non-null "redacted_because" is a StateEvent.
    if (envelope.clientEventGenericStateKey) return PassedOverRoomMessage::StateEvent;
    const std::optional<json::Value>& unsignedData = envelope.clientEventGenericUnsigned;
    if (const json::Object* unsignedObject = unsignedData ? unsignedData->asObject() : nullptr) {
        const json::Value* because = unsignedObject->find(redactedBecauseText);
        // A null counts as no redaction, so {"redacted_because": null} goes on to the edit test.
        if (because && !because->isNull()) return PassedOverRoomMessage::Redacted;
    }
    if (isEditContent(envelope.clientEventGenericContent)) return PassedOverRoomMessage::Edit;
    return std::nullopt;
}

// The room message of an event object whose content object is content. An edit goes to no rule,
// and its fallback content need not read as a message of its msgtype (an image caption's edit may
// carry its "url" in "m.new_content" alone): it is kept as the object it is, unread.
MRoomMessageClientEvent roomMessageOf(const json::Value& value, const json::Value& type, const json::Object& content) {
    if (!isEditContent(content)) return parseMRoomMessageClientEvent(value);
    // Both callers have already matched the type, so this parse just builds the marker. The
    // content is copied into the variant's last alternative, the raw object.
    return MRoomMessageClientEvent{parseJsonMEventTypeOneOf<MEventType::MRoomMessageType>(type), content};
}

}  // namespace

std::optional<PassedOverRoomMessage> passedOverRoomMessageOf(const ClientEventFull& envelope) {
    return passedOverOf(envelope);
}

std::optional<PassedOverRoomMessage> passedOverRoomMessageOf(const ClientEventDraft& envelope) {
    return passedOverOf(envelope);
}

ClientEvent parseClientEvent(json::Value&& value) {
    // get_if gives a mutable pointer, needed below to move the object out. A value that is not an
    // object gives null and takes the const overload, which reports the failure.
    auto* object = std::get_if<json::Object>(&value.data);
    const json::Value* found = object ? object->find(clientEventContentKey()) : nullptr;
    // Without a content object the envelope fails, and there is nothing large to spare.
    if (!found || !found->asObject()) return parseClientEvent(std::as_const(value));
    auto& content = const_cast<json::Value&>(*found);  // a member of the caller's own value
    // The envelope is read with an empty content object in place of the real one, which fails it
    // no more than the real one would, and is given the real one afterwards.
    json::Value aside = std::exchange(content, json::Value(json::Object()));
    const json::Value* type = object->find(eventTypeKey);
    if (type && *type == roomMessageEventTypeJson()) {
        // Envelope before message, as in the const overload, so an event that is wrong in both
        // reports the same failure from either.
        ClientEventFull envelope = parseClientEventFull(value);
        // The content has to be back before the room message is read, because roomMessageOf parses
        // the whole value. With the empty object still there, an "m.text" message would come out
        // as the raw alternative holding {}.
        content = std::move(aside);
        MRoomMessageClientEvent message = roomMessageOf(value, *type, *content.asObject());
        // Moved last, once message has taken what it needs. The std::get cannot throw, since a
        // content that is not an object returned early.
        envelope.clientEventGenericContent = std::move(std::get<json::Object>(content.data));
        return ClientEventMRoomMessage{std::move(envelope), std::move(message)};
    }
    ClientEventDraft envelope = parseClientEventDraft(value);
    content = std::move(aside);
    // An other event holds its content twice, in the envelope and in the kept object, so one copy
    // remains. It must be made before the next line moves the object away.
    envelope.clientEventGenericContent = *content.asObject();
    return ClientEventOther{std::move(envelope), std::move(*object)};
}

ClientEvent parseClientEvent(const json::Value& value) {
    const json::Object* object = value.asObject();
    if (!object) json::fail(json::typeMismatch("ClientEvent", value));
    const json::Value* type = object->find(eventTypeKey);
    // Compared as JSON values, so a "type" that is missing or not a string is no room message and
    // falls to the draft reader.
    if (type && *type == roomMessageEventTypeJson()) {
        ClientEventFull envelope = parseClientEventFull(value);
        MRoomMessageClientEvent message = roomMessageOf(value, *type, envelope.clientEventGenericContent);
        return ClientEventMRoomMessage{std::move(envelope), std::move(message)};
    }
    return ClientEventOther{parseClientEventDraft(value), *object};
}

std::vector<ClientEvent> parseClientEventList(const json::Value& value) {
    // The lambda selects the const overload; the bare name is overloaded and could not be passed.
    return json::decodeList(value, [](const json::Value& element) { return parseClientEvent(element); });
}

json::Value encodeClientEvent(const ClientEvent& event) {
    // The typed message is left out because the envelope already holds the content object,
    // including keys that the typed records ignore.
    if (const auto* message = std::get_if<ClientEventMRoomMessage>(&event))
        return encodeClientEventFull(message->clientEventMRoomMessageEnvelope);
    return std::get<ClientEventOther>(event).clientEventOtherEvent;
}
json::Value toJson(const ClientEvent& event) { return encodeClientEvent(event); }
json::Value encodeClientEventFullList(const std::vector<ClientEvent>& events) {
    return json::encodeList(events, encodeClientEvent);
}

// Events set aside while reading are not part of the response, so an answer read with one bad
// event out of three is written with two.
json::Value encodeEventsResponse(const EventsResponse& response) {
    return eventsResponseCodec()
        .write()
        .field("eventsResponseChunk", encodeClientEventFullList(response.eventsResponseChunk))
        .field("eventsResponseEnd", toJson(response.eventsResponseEnd))
        .field("eventsResponseStart", toJson(response.eventsResponseStart))
        .object();
}
json::Value toJson(const EventsResponse& response) { return encodeEventsResponse(response); }
json::Value encodeEventsResponseList(const std::vector<EventsResponse>& responses) {
    return json::encodeList(responses, encodeEventsResponse);
}

namespace {

EventsResponseRead readEventsResponse(const json::Value& value, bool consume) {
    const RecordReader r = eventsResponseCodec().read(value);
    EventsResponseRead read;
    // Members are read in this order, so a chunk that is no array is reported before a missing
    // "end". A throw at "end" or "start" also discards the events and failures gathered so far, as
    // read is local.
    read.eventsResponse = EventsResponse{
        r.required("eventsResponseChunk",
                   [&](const json::Value& chunk) { return readChunk(chunk, read.eventFailures, consume); }),
        r.required("eventsResponseEnd", parseJsonEventToken),
        r.required("eventsResponseStart", parseJsonEventToken),
    };
    return read;
}

}  // namespace

EventsResponseRead parseEventsResponse(const json::Value& value) { return readEventsResponse(value, false); }

// The named parameter binds as a const reference, so the flag is what carries the right to move
// out of it.
EventsResponseRead parseEventsResponse(json::Value&& value) { return readEventsResponse(value, true); }

void showsPrec(std::string& out, int prec, const MRoomMessageClientEvent& event) {
    showRecord(out, prec, "MRoomMessageClientEvent", field("mRoomMessageClientEventType", event.mRoomMessageClientEventType),
               field("mRoomMessageClientEventContent", event.mRoomMessageClientEventContent));
}

void showsPrec(std::string& out, int prec, const ClientEventFull& envelope) { showEnvelope(out, prec, envelope); }
void showsPrec(std::string& out, int prec, const ClientEventDraft& envelope) { showEnvelope(out, prec, envelope); }

void showsPrec(std::string& out, int prec, const ClientEvent& event) {
    if (const auto* message = std::get_if<ClientEventMRoomMessage>(&event)) {
        showConstructor(out, prec, "ClientEventMRoomMessage", message->clientEventMRoomMessageEnvelope,
                        message->clientEventMRoomMessageEvent);
        return;
    }
    const auto& other = std::get<ClientEventOther>(event);
    showConstructor(out, prec, "ClientEventOther", other.clientEventOtherEnvelope,
                    json::ObjectAsValue{other.clientEventOtherEvent});
}

// Shows the events that decoded; the failures sit in EventsResponseRead and do not appear.
void showsPrec(std::string& out, int prec, const EventsResponse& response) {
    showRecord(out, prec, "EventsResponse", field("eventsResponseChunk", response.eventsResponseChunk),
               field("eventsResponseEnd", response.eventsResponseEnd),
               field("eventsResponseStart", response.eventsResponseStart));
}

}  // namespace corvane::matrixapi
