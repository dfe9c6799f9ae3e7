#pragma once
// The relations that outgoing content carries under "m.relates_to": the reply relation
// (InReplyTo, under "m.in_reply_to" of a message) and the annotation that a reaction makes
// (RelatesTo).

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"
#include "Corvane/SharedTypes.h"

#include <string>
#include <vector>

namespace corvane::matrixapi {

// The event that a message replies to.
struct InReplyTo {
    EventId inReplyToEventId;
    friend bool operator==(const InReplyTo&, const InReplyTo&) = default;
};

// {"event_id": ...}; never fails.
json::Value encodeInReplyTo(const InReplyTo& relation);
json::Value toJson(const InReplyTo& relation);
json::Value encodeInReplyToList(const std::vector<InReplyTo>& relations);
// Reads "event_id"; throws json::JsonDecodeError with "parsing Corvane.MatrixApi.InReplyTo(InReplyTo)
// failed, " + "expected Object, but encountered K" or "key \"event_id\" not found", or at
// $['event_id'] with "parsing Text failed, ...".
InReplyTo parseInReplyTo(const json::Value& value);
std::vector<InReplyTo> parseInReplyToList(const json::Value& value);

// "InReplyTo {inReplyToEventId = EventId {unEventId = \"...\"}}".
void showsPrec(std::string& out, int prec, const InReplyTo& relation);

using MAnnotationTypeOneOfT = MEventTypeOneOf<MEventType::MAnnotationType>;

// A reaction: the annotated event, the reaction key and the relation type, always "m.annotation".
struct RelatesTo {
    EventId relatesToEventId;
    std::string relatesToKey;  // any text, an emoji as a rule
    MAnnotationTypeOneOfT relatesToRelType;
    friend bool operator==(const RelatesTo&, const RelatesTo&) = default;
};

// {"event_id": ..., "key": ..., "rel_type": "m.annotation"}; never fails.
json::Value encodeRelatesTo(const RelatesTo& relation);
json::Value toJson(const RelatesTo& relation);
json::Value encodeRelatesToList(const std::vector<RelatesTo>& relations);
// Reads "event_id", "key", "rel_type" in this order; throws json::JsonDecodeError with
// "parsing Corvane.MatrixApi.RelatesTo(RelatesTo) failed, " + "expected Object, ..." or
// "key \"k\" not found", "parsing Text failed, ..." at the two texts, and "expected
// MEventTypeOneOf, but encountered K" at a "rel_type" other than "m.annotation".
RelatesTo parseRelatesTo(const json::Value& value);
std::vector<RelatesTo> parseRelatesToList(const json::Value& value);

// "RelatesTo {relatesToEventId = EventId {...}, relatesToKey = \"...\", relatesToRelType = MAnnotationType}".
void showsPrec(std::string& out, int prec, const RelatesTo& relation);

}  // namespace corvane::matrixapi
