#pragma once
// The content of the reaction events the bot sends: one annotation of an earlier event.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Relations.h"

#include <string>
#include <vector>

namespace corvane::matrixapi {

struct MReactionContent {
    RelatesTo mReactionContentMRelatesTo;
    friend bool operator==(const MReactionContent&, const MReactionContent&) = default;
};

// {"m.relates_to": {"event_id": ..., "key": ..., "rel_type": "m.annotation"}}; never fails.
json::Value encodeMReactionContent(const MReactionContent& content);
json::Value toJson(const MReactionContent& content);
json::Value encodeMReactionContentList(const std::vector<MReactionContent>& contents);
// Reads "m.relates_to" with parseRelatesTo; other keys are ignored. Throws json::JsonDecodeError:
// "parsing MReactionContent failed, expected Object, but encountered K" for a value that is not an
// object, "key \"m.relates_to\" not found" (no prefix) when the key is missing, and the relation's
// own failure below "m.relates_to".
MReactionContent parseMReactionContent(const json::Value& value);
std::vector<MReactionContent> parseMReactionContentList(const json::Value& value);

// "MReactionContent {mReactionContentMRelatesTo = RelatesTo {...}}".
void showsPrec(std::string& out, int prec, const MReactionContent& content);

}  // namespace corvane::matrixapi
