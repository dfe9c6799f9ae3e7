#pragma once
// The msgtype markers: one-value types that fix the "msgtype" of a message-content record, so a
// text content always carries "m.text" and an image content "m.image". Also the module's shared
// JSON keys and values.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::matrixapi {

// ---------------------------------------------------------------------------------------------
// Shared keys and values

inline constexpr std::string_view eventTypeKey = "type";
inline constexpr std::string_view msgtypeKey = "msgtype";

inline constexpr std::string_view mTextTypeText = "m.text";
inline constexpr std::string_view mImageTypeText = "m.image";
inline constexpr std::string_view mVideoTypeText = "m.video";
inline constexpr std::string_view mAudioTypeText = "m.audio";
inline constexpr std::string_view mFileTypeText = "m.file";

// JSON strings, built once (thread-safe) and shared read-only.
const json::Value& roomMessageEventTypeJson();  // "m.room.message"
const json::Value& mTextTypeJson();
const json::Value& mImageTypeJson();
const json::Value& mVideoTypeJson();
const json::Value& mAudioTypeJson();
const json::Value& mFileTypeJson();

// ---------------------------------------------------------------------------------------------
// Markers

struct MTextType {
    friend constexpr bool operator==(MTextType, MTextType) = default;
};
struct MImageType {
    friend constexpr bool operator==(MImageType, MImageType) = default;
};
struct MVideoType {
    friend constexpr bool operator==(MVideoType, MVideoType) = default;
};
struct MAudioType {
    friend constexpr bool operator==(MAudioType, MAudioType) = default;
};
struct MFileType {
    friend constexpr bool operator==(MFileType, MFileType) = default;
};

// The msgtype text of a marker.
std::string_view msgtypeString(MTextType);
std::string_view msgtypeString(MImageType);
std::string_view msgtypeString(MVideoType);
std::string_view msgtypeString(MAudioType);
std::string_view msgtypeString(MFileType);

template <class T>
concept MsgtypeString = requires(T marker) {
    { msgtypeString(marker) } -> std::convertible_to<std::string_view>;
};

// URL and header forms: the text itself (it needs no escaping).
template <MsgtypeString T>
std::string msgtypeUrlPiece(T marker) {
    return std::string(msgtypeString(marker));
}
template <MsgtypeString T>
std::string queryParamText(T marker) {
    return std::string(msgtypeString(marker));
}
template <MsgtypeString T>
std::string encodedPathSegment(T marker) {
    return percentEncodePathSegment(msgtypeString(marker));
}
template <MsgtypeString T>
std::string encodedQueryParam(T marker) {
    return percentEncodeQueryValue(msgtypeString(marker));
}
template <MsgtypeString T>
std::string headerValue(T marker) {
    return std::string(msgtypeString(marker));
}

// The JSON string of the marker's text.
json::Value toJson(MTextType);
json::Value toJson(MImageType);
json::Value toJson(MVideoType);
json::Value toJson(MAudioType);
json::Value toJson(MFileType);

// Exactly the marker's JSON string; anything else fails with "expected MTextType, but
// encountered K" (and likewise for the other four).
MTextType parseMTextType(const json::Value& value);
MImageType parseMImageType(const json::Value& value);
MVideoType parseMVideoType(const json::Value& value);
MAudioType parseMAudioType(const json::Value& value);
MFileType parseMFileType(const json::Value& value);

// The marker's name: "MTextType" and so on.
void showsPrec(std::string& out, int prec, MTextType);
void showsPrec(std::string& out, int prec, MImageType);
void showsPrec(std::string& out, int prec, MVideoType);
void showsPrec(std::string& out, int prec, MAudioType);
void showsPrec(std::string& out, int prec, MFileType);

// ---------------------------------------------------------------------------------------------
// Enumeration: each marker type has one value, at position 0, its first and its last.

template <>
constexpr MTextType minBound<MTextType>() { return {}; }
template <>
constexpr MTextType maxBound<MTextType>() { return {}; }
template <>
constexpr MImageType minBound<MImageType>() { return {}; }
template <>
constexpr MImageType maxBound<MImageType>() { return {}; }
template <>
constexpr MVideoType minBound<MVideoType>() { return {}; }
template <>
constexpr MVideoType maxBound<MVideoType>() { return {}; }
template <>
constexpr MAudioType minBound<MAudioType>() { return {}; }
template <>
constexpr MAudioType maxBound<MAudioType>() { return {}; }
template <>
constexpr MFileType minBound<MFileType>() { return {}; }
template <>
constexpr MFileType maxBound<MFileType>() { return {}; }

// Throw ProgramError for any position but 0: "toEnum{MTextType}: tag (n) is outside of
// enumeration's range (0,0)".
template <>
MTextType toEnum<MTextType>(std::int64_t ordinal);
template <>
MImageType toEnum<MImageType>(std::int64_t ordinal);
template <>
MVideoType toEnum<MVideoType>(std::int64_t ordinal);
template <>
MAudioType toEnum<MAudioType>(std::int64_t ordinal);
template <>
MFileType toEnum<MFileType>(std::int64_t ordinal);

std::int64_t fromEnum(MTextType);
std::int64_t fromEnum(MImageType);
std::int64_t fromEnum(MVideoType);
std::int64_t fromEnum(MAudioType);
std::int64_t fromEnum(MFileType);

// Always throw ProgramError: "succ{MTextType}: tried to take `succ' of last tag in
// enumeration", "pred{MTextType}: tried to take `pred' of first tag in enumeration".
[[noreturn]] MTextType succ(MTextType);
[[noreturn]] MImageType succ(MImageType);
[[noreturn]] MVideoType succ(MVideoType);
[[noreturn]] MAudioType succ(MAudioType);
[[noreturn]] MFileType succ(MFileType);
[[noreturn]] MTextType pred(MTextType);
[[noreturn]] MImageType pred(MImageType);
[[noreturn]] MVideoType pred(MVideoType);
[[noreturn]] MAudioType pred(MAudioType);
[[noreturn]] MFileType pred(MFileType);

// The one value.
std::vector<MTextType> enumFrom(MTextType);
std::vector<MImageType> enumFrom(MImageType);
std::vector<MVideoType> enumFrom(MVideoType);
std::vector<MAudioType> enumFrom(MAudioType);
std::vector<MFileType> enumFrom(MFileType);
std::vector<MTextType> enumFromTo(MTextType, MTextType);
std::vector<MImageType> enumFromTo(MImageType, MImageType);
std::vector<MVideoType> enumFromTo(MVideoType, MVideoType);
std::vector<MAudioType> enumFromTo(MAudioType, MAudioType);
std::vector<MFileType> enumFromTo(MFileType, MFileType);

}  // namespace corvane::matrixapi
