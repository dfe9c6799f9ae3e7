/*
 * Converts two event relation records to and from JSON and renders them as debug text. Each record
 * has one codec holding its field names, which its writer and reader share, so both sides agree on
 * the JSON keys. The list functions apply the single-record functions to each element.
 */
#include "Corvane/MatrixApi/Relations.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::matrixapi {
namespace {

// Built on first use and kept. The string must match the one passed to field() and required(), so
// a renamed field has to change in all three places.
const RecordCodec& inReplyToCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "InReplyTo", "InReplyTo", {"inReplyToEventId"}};
    return codec;
}

const RecordCodec& relatesToCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "RelatesTo", "RelatesTo",
                                   {"relatesToEventId", "relatesToKey", "relatesToRelType"}};
    return codec;
}

}  // namespace

json::Value encodeInReplyTo(const InReplyTo& relation) {
    return inReplyToCodec().write().field("inReplyToEventId", corvane::toJson(relation.inReplyToEventId)).object();
}

json::Value toJson(const InReplyTo& relation) { return encodeInReplyTo(relation); }

json::Value encodeInReplyToList(const std::vector<InReplyTo>& relations) {
    // Takes encodeInReplyTo because the overloaded toJson could not be deduced as an argument.
    return json::encodeList(relations, encodeInReplyTo);
}

InReplyTo parseInReplyTo(const json::Value& value) {
    const RecordReader r = inReplyToCodec().read(value);
    return InReplyTo{r.required("inReplyToEventId", parseJsonEventId)};
}

std::vector<InReplyTo> parseInReplyToList(const json::Value& value) { return json::decodeList(value, parseInReplyTo); }

void showsPrec(std::string& out, int prec, const InReplyTo& relation) {
    showRecord(out, prec, "InReplyTo", field("inReplyToEventId", relation.inReplyToEventId));
}

json::Value encodeRelatesTo(const RelatesTo& relation) {
    return relatesToCodec()
        .write()
        .field("relatesToEventId", corvane::toJson(relation.relatesToEventId))
        .field("relatesToKey", relation.relatesToKey)
        .field("relatesToRelType", mEventTypeOneOfToJSON(relation.relatesToRelType))
        .object();
}

json::Value toJson(const RelatesTo& relation) { return encodeRelatesTo(relation); }

json::Value encodeRelatesToList(const std::vector<RelatesTo>& relations) {
    return json::encodeList(relations, encodeRelatesTo);
}

RelatesTo parseRelatesTo(const json::Value& value) {
    const RecordReader r = relatesToCodec().read(value);
    // Braced initialisers run left to right, so when several members are wrong the event ID's
    // failure is the one reported. The relation type is read for MAnnotationType alone, so another
    // type fails the whole record.
    return RelatesTo{
        r.required("relatesToEventId", parseJsonEventId),
        r.required("relatesToKey", json::decodeText),
        r.required("relatesToRelType", parseJsonMEventTypeOneOf<MEventType::MAnnotationType>),
    };
}

std::vector<RelatesTo> parseRelatesToList(const json::Value& value) { return json::decodeList(value, parseRelatesTo); }

void showsPrec(std::string& out, int prec, const RelatesTo& relation) {
    showRecord(out, prec, "RelatesTo", field("relatesToEventId", relation.relatesToEventId),
               field("relatesToKey", relation.relatesToKey), field("relatesToRelType", relation.relatesToRelType));
}

}  // namespace corvane::matrixapi
