#pragma once
// The Matrix event-type names the bot uses, and values restricted at compile time to a set of
// them (so a log-in request can only carry "m.login.password", a reaction relation only
// "m.annotation").

#include "Corvane/Enumeration.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::matrixapi {

// In this order: the order of the bounds, of enumeration and of decoding.
enum class MEventType { MAnnotationType, MReactionType, MRoomMessageType, MLoginPasswordType };

// The wire name: "m.annotation", "m.reaction", "m.room.message" or "m.login.password".
std::string_view mEventTypeText(MEventType type);

// An event type from the set Allowed. A factory exists only for the allowed types, so a
// disallowed value does not compile; at run time the value is just the event type.
template <MEventType... Allowed>
class MEventTypeOneOf {
    static_assert(sizeof...(Allowed) > 0, "an event-type set needs at least one member");

public:
    // The first allowed type (the only one, for the sets the system uses).
    constexpr MEventTypeOneOf() : type_(first()) {}

    template <MEventType T>
        requires((T == Allowed) || ...)
    static constexpr MEventTypeOneOf of() {
        return MEventTypeOneOf(T);
    }

    static constexpr MEventTypeOneOf MAnnotationTypeOneOf()
        requires((Allowed == MEventType::MAnnotationType) || ...)
    {
        return MEventTypeOneOf(MEventType::MAnnotationType);
    }
    static constexpr MEventTypeOneOf MReactionTypeOneOf()
        requires((Allowed == MEventType::MReactionType) || ...)
    {
        return MEventTypeOneOf(MEventType::MReactionType);
    }
    static constexpr MEventTypeOneOf MRoomMessageTypeOneOf()
        requires((Allowed == MEventType::MRoomMessageType) || ...)
    {
        return MEventTypeOneOf(MEventType::MRoomMessageType);
    }
    static constexpr MEventTypeOneOf MLoginPasswordTypeOneOf()
        requires((Allowed == MEventType::MLoginPasswordType) || ...)
    {
        return MEventTypeOneOf(MEventType::MLoginPasswordType);
    }

    constexpr MEventType eventType() const { return type_; }

    friend constexpr bool operator==(const MEventTypeOneOf&, const MEventTypeOneOf&) = default;

private:
    explicit constexpr MEventTypeOneOf(MEventType type) : type_(type) {}
    static constexpr MEventType first() {
        constexpr MEventType all[] = {Allowed...};
        return all[0];
    }

    MEventType type_;
};

template <MEventType... Allowed>
constexpr MEventType mEventTypeOfOneOf(MEventTypeOneOf<Allowed...> value) {
    return value.eventType();
}

template <MEventType... Allowed>
std::string_view mEventTypeOneOfText(MEventTypeOneOf<Allowed...> value) {
    return mEventTypeText(value.eventType());
}

// ---- enumeration (the operations are in Corvane/Enumeration.h)

constexpr EnumDescriptor enumDescriptor(MEventType) { return {"MEventType", 4}; }

// ---- debug renderings: the event type's name, never parenthesised

void showsPrec(std::string& out, int prec, MEventType type);

template <MEventType... Allowed>
void showsPrec(std::string& out, int prec, MEventTypeOneOf<Allowed...> value) {
    showsPrec(out, prec, value.eventType());
}

// ---- JSON: a string holding the wire name

json::Value mEventTypeToJSON(MEventType type);
json::Value mEventTypeToJSONList(const std::vector<MEventType>& types);
std::string mEventTypeToEncoding(MEventType type);
std::string mEventTypeToEncodingList(const std::vector<MEventType>& types);

template <MEventType... Allowed>
json::Value mEventTypeOneOfToJSON(MEventTypeOneOf<Allowed...> value) {
    return mEventTypeToJSON(value.eventType());
}

template <MEventType... Allowed>
json::Value mEventTypeOneOfToJSONList(const std::vector<MEventTypeOneOf<Allowed...>>& values) {
    return json::encodeList(values, mEventTypeOneOfToJSON<Allowed...>);
}

template <MEventType... Allowed>
std::string mEventTypeOneOfToEncoding(MEventTypeOneOf<Allowed...> value) {
    return json::encode(mEventTypeOneOfToJSON(value));
}

template <MEventType... Allowed>
std::string mEventTypeOneOfToEncodingList(const std::vector<MEventTypeOneOf<Allowed...>>& values) {
    return json::encode(mEventTypeOneOfToJSONList(values));
}

inline json::Value toJson(MEventType type) { return mEventTypeToJSON(type); }

template <MEventType... Allowed>
json::Value toJson(MEventTypeOneOf<Allowed...> value) {
    return mEventTypeOneOfToJSON(value);
}

// The first event type whose wire name equals the string; else
// "expected MEventType, but encountered K".
MEventType parseJsonMEventType(const json::Value& value);
std::vector<MEventType> parseJsonMEventTypeList(const json::Value& value);

namespace detail {
// The value is a JSON string identical to the type's wire name.
bool matchesWireName(const json::Value& value, MEventType type);
}  // namespace detail

// Tries the allowed types in their order; else "expected MEventTypeOneOf, but encountered K".
template <MEventType... Allowed>
MEventTypeOneOf<Allowed...> parseJsonMEventTypeOneOf(const json::Value& value) {
    using OneOf = MEventTypeOneOf<Allowed...>;
    std::optional<OneOf> found;
    (void)((detail::matchesWireName(value, Allowed) && (found = OneOf::template of<Allowed>(), true)) || ...);
    if (!found) json::fail(json::typeMismatch("MEventTypeOneOf", value));
    return *found;
}

template <MEventType... Allowed>
std::vector<MEventTypeOneOf<Allowed...>> parseJsonMEventTypeOneOfList(const json::Value& value) {
    return json::decodeList(value, parseJsonMEventTypeOneOf<Allowed...>);
}

// ---- URL and header forms: every form is the wire name (it needs no escaping)

template <MEventType... Allowed>
std::string pathSegmentText(MEventTypeOneOf<Allowed...> value) {
    return std::string(mEventTypeOneOfText(value));
}

template <MEventType... Allowed>
std::string encodedPathSegment(MEventTypeOneOf<Allowed...> value) {
    return percentEncodePathSegment(mEventTypeOneOfText(value));
}

template <MEventType... Allowed>
std::string headerValue(MEventTypeOneOf<Allowed...> value) {
    return std::string(mEventTypeOneOfText(value));
}

template <MEventType... Allowed>
std::string queryParamText(MEventTypeOneOf<Allowed...> value) {
    return std::string(mEventTypeOneOfText(value));
}

template <MEventType... Allowed>
std::string encodedQueryParam(MEventTypeOneOf<Allowed...> value) {
    return percentEncodeQueryValue(mEventTypeOneOfText(value));
}

}  // namespace corvane::matrixapi
