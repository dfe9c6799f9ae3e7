#pragma once
// Reading the body of an outgoing text message back into its record: the inverse of
// encodeMRoomMessageContent for every content without an edit.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/MessageContent.h"

namespace corvane::matrixapi {

// Reads "msgtype" (only "m.text"), "body", the HTML body from "format" and "formatted_body", and the
// reply relation from "m.relates_to" / "m.in_reply_to"; the edit is always absent and every other
// key is ignored. "format" and "formatted_body" are absent when missing or null, and an HTML body
// needs both, with "format" exactly "org.matrix.custom.html"; "m.relates_to" missing or null is no
// relation. Throws json::JsonDecodeError:
// - "Failed to parse MRoomMessageContent from " + the JSON rendering of the whole value, for a
//   value that is not an object, a "format" and "formatted_body" that do not pair, and an
//   "m.relates_to" that is neither an object nor null;
// - "key \"msgtype\" not found" (likewise "body", and "m.in_reply_to" inside "m.relates_to");
// - at "msgtype", "expected MTextType, but encountered K"; at "body", "format" or
//   "formatted_body", "parsing Text failed, expected String, but encountered K";
// - the failure of parseInReplyTo for the value of "m.in_reply_to".
// The relation's failures carry the content's own path: no element for "m.relates_to" or
// "m.in_reply_to" is added.
MRoomMessageContent parseMRoomMessageContent(const json::Value& value);

}  // namespace corvane::matrixapi
