#pragma once
// The msgtype markers: one-value types that fix the "msgtype" of a message-content record, so a
// text content always carries "m.text" and an image content "m.image". Also the module's shared
// JSON keys and values.

#include "Corvane/Enumeration.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"

#include <concepts>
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

// The JSON array of the markers' strings, in list order; its text is json::encode of it.
template <MsgtypeString T>
json::Value encodeMsgtypeList(const std::vector<T>& markers) {
    return json::encodeList(markers, [](T marker) { return toJson(marker); });
}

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
// Enumeration (see Corvane/Enumeration.h): each marker type has one value, at position 0, its
// first and its last, so succ and pred always fail and toEnum accepts only 0.

constexpr EnumDescriptor enumDescriptor(MTextType) { return {"MTextType", 1}; }
constexpr EnumDescriptor enumDescriptor(MImageType) { return {"MImageType", 1}; }
constexpr EnumDescriptor enumDescriptor(MVideoType) { return {"MVideoType", 1}; }
constexpr EnumDescriptor enumDescriptor(MAudioType) { return {"MAudioType", 1}; }
constexpr EnumDescriptor enumDescriptor(MFileType) { return {"MFileType", 1}; }

}  // namespace corvane::matrixapi
