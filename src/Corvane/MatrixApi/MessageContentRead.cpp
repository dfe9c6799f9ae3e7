/*
 * Turns the JSON body of a text message into an MRoomMessageContent, member by member, and throws
 * at the first one that does not fit. Failures of the marker and text readers gain their key
 * through json::atKey, while a wrong shape of the content as a whole is reported with the entire
 * value rendered.
 */
#include "Corvane/MatrixApi/MessageContentRead.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Show.h"
#include "Corvane/MatrixApi/Relations.h"
#include "Corvane/Show.h"

#include <optional>
#include <string>

namespace corvane::matrixapi {
namespace {

[[noreturn]] void failWhole(const json::Value& value) {
    json::fail("Failed to parse MRoomMessageContent from " + show(value));
}

// Fails only when the key is absent: a member holding null is returned, and its own reader decides
// about it. The reference points into the object and must not outlive it.
const json::Value& requiredMember(const json::Object& object, std::string_view key) {
    const json::Value* member = object.find(key);
    if (!member) json::fail(json::keyNotFound(key));
    return *member;
}

// A text that may be missing or null.
std::optional<std::string> optionalText(const json::Object& object, std::string_view key) {
    const json::Value* member = object.find(key);
    if (!member || member->isNull()) return std::nullopt;
    return json::atKey(key, [&] { return json::decodeText(*member); });
}

}  // namespace

MRoomMessageContent parseMRoomMessageContent(const json::Value& value) {
    const json::Object* object = value.asObject();
    if (!object) failWhole(value);

    MRoomMessageContent content;
    const json::Value& msgtype = requiredMember(*object, msgtypeKey);
    content.mRoomMessageContentMsgtype = json::atKey(msgtypeKey, [&] { return parseMTextType(msgtype); });
    const json::Value& body = requiredMember(*object, bodyText);
    content.mRoomMessageContentBody = json::atKey(bodyText, [&] { return json::decodeText(body); });

    const std::optional<std::string> format = optionalText(*object, formatText);
    std::optional<std::string> formattedBody = optionalText(*object, formattedBodyText);
    // True when exactly one of the two is present, as with a "format" beside a null
    // "formatted_body". Past this line a set format means that formattedBody is set too.
    if (format.has_value() != formattedBody.has_value()) failWhole(value);
    if (format) {
        if (*format != orgMatrixCustomHtmlText) failWhole(value);
        content.mRoomMessageContentHtmlBody = std::move(formattedBody);
    }

    if (const json::Value* relatesTo = object->find(mRelatesToText); relatesTo && !relatesTo->isNull()) {
        const json::Object* relation = relatesTo->asObject();
        if (!relation) failWhole(value);
        // The relation of an edit has no "m.in_reply_to", so the body of an edit fails here
        // instead of losing its edit unnoticed.
        content.mRoomMessageContentMRelatesTo = parseInReplyTo(requiredMember(*relation, mInReplyToText));
    }
    return content;
}

}  // namespace corvane::matrixapi
