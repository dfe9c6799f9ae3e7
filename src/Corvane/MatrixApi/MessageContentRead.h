#pragma once
// Reading the body of an outgoing text message back into its record: the inverse of
// encodeMRoomMessageContent for every content without an edit.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/MessageContent.h"

namespace corvane::matrixapi {

// Reads the body of an outgoing text message into its record.
// - "msgtype" must be "m.text"; "body" is the text.
// - The HTML body comes from "format" and "formatted_body"; each is absent when missing or null.
// - An HTML body needs both, with "format" exactly "org.matrix.custom.html".
// - The reply relation comes from "m.in_reply_to" inside "m.relates_to".
// - "m.relates_to" missing or null is no relation.
// - The edit is always absent.
// - Every other key is ignored.
//
// Throws json::JsonDecodeError:
// - "Failed to parse MRoomMessageContent from " + the JSON rendering of the whole value, for a
//   value that is not an object;
// - the same, for only one of "format" and "formatted_body";
// - the same, for a "format" other than "org.matrix.custom.html";
// - the same, for an "m.relates_to" that is neither an object nor null;
// - "key \"msgtype\" not found" (likewise "body", and "m.in_reply_to" inside "m.relates_to");
// - at "msgtype", "expected MTextType, but encountered K";
// - at "body", "format" or "formatted_body",
//   "parsing Text failed, expected String, but encountered K";
// - the failure of parseInReplyTo for the value of "m.in_reply_to".
// The relation's failures carry the content's own path: no element for "m.relates_to" or
// "m.in_reply_to" is added.
MRoomMessageContent parseMRoomMessageContent(const json::Value& value);

}  // namespace corvane::matrixapi
