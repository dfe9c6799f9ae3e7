/*
 * Writes, reads and shows the content of a reaction, which is a single relation under
 * "m.relates_to". The relation itself is handled by the RelatesTo functions; the code here adds
 * the surrounding object and the key, and the list forms apply the single forms to each element.
 */
#include "Corvane/MatrixApi/Reaction.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/MatrixApi/MessageContent.h"
#include "Corvane/Show.h"

namespace corvane::matrixapi {

json::Value encodeMReactionContent(const MReactionContent& content) {
    return json::Object({{std::string(mRelatesToText), encodeRelatesTo(content.mReactionContentMRelatesTo)}});
}

json::Value toJson(const MReactionContent& content) { return encodeMReactionContent(content); }

json::Value encodeMReactionContentList(const std::vector<MReactionContent>& contents) {
    return json::encodeList(contents, encodeMReactionContent);
}

MReactionContent parseMReactionContent(const json::Value& value) {
    const json::Object* object = value.asObject();
    if (!object) json::fail(json::parsingFailed("MReactionContent", json::typeMismatch("Object", value)));
    const json::Value* relation = object->find(mRelatesToText);
    // Only an absent key counts as missing. A null relation is passed on to parseRelatesTo, and a
    // failure there carries the key in its path.
    if (!relation) json::fail(json::keyNotFound(mRelatesToText));
    return MReactionContent{json::atKey(mRelatesToText, [&] { return parseRelatesTo(*relation); })};
}

std::vector<MReactionContent> parseMReactionContentList(const json::Value& value) {
    return json::decodeList(value, parseMReactionContent);
}

void showsPrec(std::string& out, int prec, const MReactionContent& content) {
    showRecord(out, prec, "MReactionContent", field("mReactionContentMRelatesTo", content.mReactionContentMRelatesTo));
}

}  // namespace corvane::matrixapi
