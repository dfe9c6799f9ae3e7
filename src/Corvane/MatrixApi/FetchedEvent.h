#pragma once
// An event read by its ID (GET /_matrix/client/v3/rooms/{roomId}/event/{eventId}), as far as
// the check before an edit needs it: its type, whether it is state, whether it was deleted, and
// the relation its content names. Read only: nothing writes these records.

#include "Corvane/Json/Value.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>

namespace corvane::matrixapi {

// The content's "m.relates_to": a reply names neither field, an edit both.
struct FetchedRelation {
    std::optional<std::string> fetchedRelationRelType;  // "m.replace" for an edit
    std::optional<EventId> fetchedRelationEventId;      // the event it relates to
    friend bool operator==(const FetchedRelation&, const FetchedRelation&) = default;
};

struct FetchedContent {
    std::optional<FetchedRelation> fetchedContentMRelatesTo;  // key "m.relates_to"
    friend bool operator==(const FetchedContent&, const FetchedContent&) = default;
};

struct FetchedUnsigned {
    // Present when the event was deleted: the redaction event, as received.
    std::optional<json::Value> fetchedUnsignedRedactedBecause;
    friend bool operator==(const FetchedUnsigned&, const FetchedUnsigned&) = default;
};

struct FetchedEvent {
    std::string fetchedEventType;                   // any text, as sent ("m.room.message", ...)
    std::optional<std::string> fetchedEventStateKey;  // present for a state event
    FetchedContent fetchedEventContent;
    std::optional<FetchedUnsigned> fetchedEventUnsigned;
    friend bool operator==(const FetchedEvent&, const FetchedEvent&) = default;
};

// Reads "type", "state_key", "content" and "unsigned" of the event; inside them only
// "m.relates_to" (its "rel_type" and "event_id") and "redacted_because". Every other key is
// ignored; an optional key that holds null is absent. Throws json::JsonDecodeError:
// - "parsing Corvane.MatrixApi.FetchedEvent(FetchedEvent) failed, " + "expected Object, but
//   encountered K" or "key \"type\" not found" (likewise "content");
// - the same prefixes, with their own type names, for the content, the relation and "unsigned";
// - "parsing Text failed, expected String, but encountered K" at "type", "state_key",
//   "rel_type" or "event_id".
FetchedEvent parseFetchedEvent(const json::Value& value);

}  // namespace corvane::matrixapi
