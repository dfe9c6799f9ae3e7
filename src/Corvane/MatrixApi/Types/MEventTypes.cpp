#include "Corvane/MatrixApi/Types/MEventTypes.h"

#include <array>

namespace corvane::matrixapi {
namespace {

constexpr std::int64_t lastOrdinal = 3;

constexpr std::array<MEventType, 4> allTypes = {MEventType::MAnnotationType, MEventType::MReactionType,
                                                MEventType::MRoomMessageType, MEventType::MLoginPasswordType};

// Ordinals a, a+step, ... while within [low, high]; step is never zero here.
std::vector<MEventType> stepRange(std::int64_t a, std::int64_t step, std::int64_t low, std::int64_t high) {
    std::vector<MEventType> out;
    for (std::int64_t i = a; i >= low && i <= high; i += step) out.push_back(allTypes[static_cast<std::size_t>(i)]);
    return out;
}

[[noreturn]] void zeroStep() {
    throw std::invalid_argument("enumeration of MEventType with a zero step would never end");
}

}  // namespace

std::string_view mEventTypeText(MEventType type) {
    switch (type) {
        case MEventType::MAnnotationType: return "m.annotation";
        case MEventType::MReactionType: return "m.reaction";
        case MEventType::MRoomMessageType: return "m.room.message";
        case MEventType::MLoginPasswordType: return "m.login.password";
    }
    return {};
}

// ---- enumeration

std::int64_t fromEnum(MEventType type) { return static_cast<std::int64_t>(type); }

template <>
MEventType toEnum<MEventType>(std::int64_t ordinal) {
    if (ordinal < 0 || ordinal > lastOrdinal)
        throw ProgramError("toEnum{MEventType}: tag (" + std::to_string(ordinal) +
                           ") is outside of enumeration's range (0," + std::to_string(lastOrdinal) + ")");
    return allTypes[static_cast<std::size_t>(ordinal)];
}

MEventType succ(MEventType type) {
    if (type == maxBound<MEventType>())
        throw ProgramError("succ{MEventType}: tried to take `succ' of last tag in enumeration");
    return allTypes[static_cast<std::size_t>(fromEnum(type) + 1)];
}

MEventType pred(MEventType type) {
    if (type == minBound<MEventType>())
        throw ProgramError("pred{MEventType}: tried to take `pred' of first tag in enumeration");
    return allTypes[static_cast<std::size_t>(fromEnum(type) - 1)];
}

std::vector<MEventType> enumFrom(MEventType from) { return stepRange(fromEnum(from), 1, 0, lastOrdinal); }

std::vector<MEventType> enumFromTo(MEventType from, MEventType to) {
    return stepRange(fromEnum(from), 1, 0, fromEnum(to));
}

std::vector<MEventType> enumFromThen(MEventType from, MEventType then) {
    const std::int64_t a = fromEnum(from);
    const std::int64_t step = fromEnum(then) - a;
    if (step == 0) zeroStep();
    return stepRange(a, step, 0, lastOrdinal);
}

std::vector<MEventType> enumFromThenTo(MEventType from, MEventType then, MEventType to) {
    const std::int64_t a = fromEnum(from);
    const std::int64_t c = fromEnum(to);
    const std::int64_t step = fromEnum(then) - a;
    if (step >= 0) {
        if (a > c) return {};
        if (step == 0) zeroStep();
        return stepRange(a, step, 0, c);
    }
    return stepRange(a, step, c, lastOrdinal);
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
    json::Array array;
    array.reserve(types.size());
    for (const MEventType type : types) array.push_back(mEventTypeToJSON(type));
    return array;
}

std::string mEventTypeToEncoding(MEventType type) { return json::encode(mEventTypeToJSON(type)); }

std::string mEventTypeToEncodingList(const std::vector<MEventType>& types) {
    return json::encode(mEventTypeToJSONList(types));
}

namespace detail {

bool matchesWireName(const json::Value& value, MEventType type) {
    const std::string* text = value.asString();
    return text && *text == mEventTypeText(type);
}

}  // namespace detail

MEventType parseJsonMEventType(const json::Value& value) {
    for (const MEventType type : allTypes)
        if (detail::matchesWireName(value, type)) return type;
    json::fail(json::typeMismatch("MEventType", value));
}

std::vector<MEventType> parseJsonMEventTypeList(const json::Value& value) {
    return json::decodeList(value, parseJsonMEventType);
}

}  // namespace corvane::matrixapi
