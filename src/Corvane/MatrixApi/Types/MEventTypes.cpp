/*
 * Maps the event types to their wire names and back, and to their debug names. mEventTypeText is
 * the one source of the wire names: the encoders write what it returns and matchesWireName
 * compares against it, so both directions stay in step.
 */
#include "Corvane/MatrixApi/Types/MEventTypes.h"

namespace corvane::matrixapi {

std::string_view mEventTypeText(MEventType type) {
    switch (type) {
        case MEventType::MAnnotationType: return "m.annotation";
        case MEventType::MReactionType: return "m.reaction";
        case MEventType::MRoomMessageType: return "m.room.message";
        case MEventType::MLoginPasswordType: return "m.login.password";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

// ---- rendering

void showsPrec(std::string& out, int, MEventType type) {
    switch (type) {
        case MEventType::MAnnotationType: out += "MAnnotationType"; return;
        case MEventType::MReactionType: out += "MReactionType"; return;
        case MEventType::MRoomMessageType: out += "MRoomMessageType"; return;
        case MEventType::MLoginPasswordType: out += "MLoginPasswordType"; return;
    }
}

// ---- JSON

json::Value mEventTypeToJSON(MEventType type) { return json::Value(mEventTypeText(type)); }

json::Value mEventTypeToJSONList(const std::vector<MEventType>& types) {
    return json::encodeList(types, mEventTypeToJSON);
}

std::string mEventTypeToEncoding(MEventType type) { return json::encode(mEventTypeToJSON(type)); }

std::string mEventTypeToEncodingList(const std::vector<MEventType>& types) {
    return json::encode(mEventTypeToJSONList(types));
}

namespace detail {

bool matchesWireName(const json::Value& value, MEventType type) {
    // asString gives null for a value that is not a string, which then simply does not match.
    const std::string* text = value.asString();
    return text && *text == mEventTypeText(type);
}

}  // namespace detail

MEventType parseJsonMEventType(const json::Value& value) {
    // Goes in declaration order: "m.reaction" fails against MAnnotationType, then matches
    // MReactionType. Case and spacing must be exact.
    for (const MEventType type : enumFrom(minBound<MEventType>()))
        if (detail::matchesWireName(value, type)) return type;
    json::fail(json::typeMismatch("MEventType", value));
}

std::vector<MEventType> parseJsonMEventTypeList(const json::Value& value) {
    return json::decodeList(value, parseJsonMEventType);
}

}  // namespace corvane::matrixapi
