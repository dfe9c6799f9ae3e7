/*
 * Reads the JSON of one fetched event into nested records. parseFetchedEvent starts at the event
 * object and hands "content" and "unsigned" to their own parsers, and the content's parser hands
 * the relation on in turn. Each parser works with a codec of its own, which ties the record's
 * field names to JSON keys and holds the type name for its errors.
 */
#include "Corvane/MatrixApi/FetchedEvent.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/MatrixApi/MessageContent.h"

namespace corvane::matrixapi {
namespace {

const RecordCodec& fetchedRelationCodec() {
    // Built on the first call and shared by the later ones; C++ runs this initialisation once even
    // when threads arrive together.
    static const RecordCodec codec{"Corvane.MatrixApi", "FetchedRelation", "FetchedRelation",
                                   {"fetchedRelationRelType", "fetchedRelationEventId"}};
    return codec;
}

// The rule would give "m_relates_to".
const RecordCodec& fetchedContentCodec() {
    // The key comes from mRelatesToText, the constant that the message encoder writes too, so
    // reading and writing cannot drift apart.
    static const RecordCodec codec{"Corvane.MatrixApi", "FetchedContent", "FetchedContent",
                                   RecordCodec::GivenKeys{{{"fetchedContentMRelatesTo", std::string(mRelatesToText)}}}};
    return codec;
}

const RecordCodec& fetchedUnsignedCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "FetchedUnsigned", "FetchedUnsigned",
                                   {"fetchedUnsignedRedactedBecause"}};
    return codec;
}

const RecordCodec& fetchedEventCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "FetchedEvent", "FetchedEvent",
                                   {"fetchedEventType", "fetchedEventStateKey", "fetchedEventContent",
                                    "fetchedEventUnsigned"}};
    return codec;
}

FetchedRelation parseFetchedRelation(const json::Value& value) {
    const RecordReader r = fetchedRelationCodec().read(value);
    // A reply's relation holds neither key, so it gives a relation that is present with both
    // fields empty, which differs from having no relation.
    return FetchedRelation{r.optional("fetchedRelationRelType", json::decodeText),
                           r.optional("fetchedRelationEventId", parseJsonEventId)};
}

FetchedContent parseFetchedContent(const json::Value& value) {
    const RecordReader r = fetchedContentCodec().read(value);
    return FetchedContent{r.optional("fetchedContentMRelatesTo", parseFetchedRelation)};
}

FetchedUnsigned parseFetchedUnsigned(const json::Value& value) {
    const RecordReader r = fetchedUnsignedCodec().read(value);
    // Only its presence counts; the redaction event is kept as it came.
    return FetchedUnsigned{r.optional("fetchedUnsignedRedactedBecause", [](const json::Value& v) { return v; })};
}

}  // namespace

FetchedEvent parseFetchedEvent(const json::Value& value) {
    const RecordReader r = fetchedEventCodec().read(value);
    // Braces evaluate left to right, so an event lacking both "type" and "content" fails on
    // "type".
    return FetchedEvent{r.required("fetchedEventType", json::decodeText),
                        r.optional("fetchedEventStateKey", json::decodeText),
                        r.required("fetchedEventContent", parseFetchedContent),
                        r.optional("fetchedEventUnsigned", parseFetchedUnsigned)};
}

}  // namespace corvane::matrixapi
