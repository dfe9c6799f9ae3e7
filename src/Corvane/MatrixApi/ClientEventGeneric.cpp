/*
 * Turns client event envelopes into JSON and back, with one template for the reading and one for
 * the writing of both forms. Every read and write goes through a single shared codec that knows
 * the record's fields. A compile-time test on the wrapper decides whether the event ID, timestamp,
 * room and sender are handled as required or optional. The public functions at the end only pick
 * the form, and the list functions apply the single-event functions to each element.
 */
#include "Corvane/MatrixApi/ClientEventGeneric.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"

#include <type_traits>

namespace corvane::matrixapi {
namespace {

// Both forms share the keys and the failure prefix, so one description serves them.
const RecordCodec& clientEventGenericCodec() {
    // Built on the first call and kept for the life of the program. The strings are the field
    // names that parseEnvelope and encodeEnvelope pass, so a renamed field must change in all
    // three places.
    static const RecordCodec codec{"Corvane.MatrixApi", "ClientEventGeneric", "ClientEventGeneric",
                                   {"clientEventGenericType", "clientEventGenericContent",
                                    "clientEventGenericEventId", "clientEventGenericOriginServerTs",
                                    "clientEventGenericRoomId", "clientEventGenericSender",
                                    "clientEventGenericStateKey", "clientEventGenericUnsigned"}};
    return codec;
}

// Probes the wrapper with int: Identity<int> is int, which gives true, while std::optional<int> is
// another type, which gives false.
template <template <class> class Wrap>
constexpr bool isFullForm = std::is_same_v<Wrap<int>, int>;

// A field that the form wraps: required in the full form, optional in the draft form.
template <template <class> class Wrap, class F>
auto readWrapped(const RecordReader& r, std::string_view fieldName, F&& decode) {
    // The branches return different types, a bare value or an optional, so the choice must be made
    // at compile time for the auto return type to work.
    if constexpr (isFullForm<Wrap>)
        return r.required(fieldName, decode);
    else
        return r.optional(fieldName, decode);
}

// Callers must name Wrap: Identity is an alias, so the compiler cannot deduce it from a plain
// value. T is then deduced.
template <template <class> class Wrap, class T, class F>
void writeWrapped(RecordWriter& w, std::string_view fieldName, const Wrap<T>& value, F&& encode) {
    // Only the chosen branch is compiled; encode takes the bare value and would not accept an
    // optional.
    if constexpr (isFullForm<Wrap>)
        w.field(fieldName, encode(value));
    else
        w.optional(fieldName, value, encode);
}

json::Value rawValue(const json::Value& value) { return value; }

template <template <class> class Wrap>
ClientEventGeneric<Wrap> parseEnvelope(const json::Value& value) {
    const RecordReader r = clientEventGenericCodec().read(value);
    // Braced initialisers run left to right, which makes the first bad field in declaration order
    // the one reported. Keep these in the order of the struct's members.
    return ClientEventGeneric<Wrap>{
        r.required("clientEventGenericType", json::decodeText),
        r.required("clientEventGenericContent", json::decodeObject),
        readWrapped<Wrap>(r, "clientEventGenericEventId", parseJsonEventId),
        readWrapped<Wrap>(r, "clientEventGenericOriginServerTs", json::parseJsonInteger),
        readWrapped<Wrap>(r, "clientEventGenericRoomId", parseJsonRoomId),
        readWrapped<Wrap>(r, "clientEventGenericSender", parseJsonMxid),
        r.optional("clientEventGenericStateKey", json::decodeText),
        r.optional("clientEventGenericUnsigned", rawValue),
    };
}

template <template <class> class Wrap>
json::Value encodeEnvelope(const ClientEventGeneric<Wrap>& event) {
    RecordWriter w = clientEventGenericCodec().write();
    w.field("clientEventGenericType", event.clientEventGenericType)
        .field("clientEventGenericContent", event.clientEventGenericContent);
    writeWrapped<Wrap>(w, "clientEventGenericEventId", event.clientEventGenericEventId,
                       [](const EventId& x) { return corvane::toJson(x); });
    // A whole number with exponent 0: the writer gives its plain digits.
    writeWrapped<Wrap>(w, "clientEventGenericOriginServerTs", event.clientEventGenericOriginServerTs,
                       [](const json::Number& x) { return json::Value(x); });
    writeWrapped<Wrap>(w, "clientEventGenericRoomId", event.clientEventGenericRoomId, roomIdToJSON);
    writeWrapped<Wrap>(w, "clientEventGenericSender", event.clientEventGenericSender, mxidToJSON);
    // Optional in both forms, so this bypasses writeWrapped.
    w.optional("clientEventGenericStateKey", event.clientEventGenericStateKey,
               [](const std::string& x) { return json::Value(x); });
    w.optional("clientEventGenericUnsigned", event.clientEventGenericUnsigned, rawValue);
    return w.object();
}

}  // namespace

// Wrap appears only in parseEnvelope's return type, so it is given explicitly; the encoders deduce
// it from their argument.
ClientEventDraft parseClientEventDraft(const json::Value& value) { return parseEnvelope<std::optional>(value); }

ClientEventFull parseClientEventFull(const json::Value& value) { return parseEnvelope<Identity>(value); }

const std::string& clientEventContentKey() { return clientEventGenericCodec().key("clientEventGenericContent"); }

std::vector<ClientEventDraft> parseClientEventDraftList(const json::Value& value) {
    return json::decodeList(value, parseClientEventDraft);
}

std::vector<ClientEventFull> parseClientEventFullList(const json::Value& value) {
    return json::decodeList(value, parseClientEventFull);
}

json::Value encodeClientEventDraft(const ClientEventDraft& event) { return encodeEnvelope(event); }

json::Value encodeClientEventFull(const ClientEventFull& event) { return encodeEnvelope(event); }

json::Value toJson(const ClientEventDraft& event) { return encodeClientEventDraft(event); }

json::Value toJson(const ClientEventFull& event) { return encodeClientEventFull(event); }

// Passes the named encoder because toJson is overloaded and its bare name would not select one
// function.
json::Value encodeClientEventGenericList(const std::vector<ClientEventDraft>& events) {
    return json::encodeList(events, encodeClientEventDraft);
}

json::Value encodeClientEventGenericList(const std::vector<ClientEventFull>& events) {
    return json::encodeList(events, encodeClientEventFull);
}

}  // namespace corvane::matrixapi
