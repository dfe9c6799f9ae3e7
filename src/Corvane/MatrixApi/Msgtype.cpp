#include "Corvane/MatrixApi/Msgtype.h"

#include "Corvane/Json/Decode.h"

namespace corvane::matrixapi {
namespace {

[[noreturn]] void failSucc(std::string_view typeName) {
    throw ProgramError("succ{" + std::string(typeName) + "}: tried to take `succ' of last tag in enumeration");
}

[[noreturn]] void failPred(std::string_view typeName) {
    throw ProgramError("pred{" + std::string(typeName) + "}: tried to take `pred' of first tag in enumeration");
}

void checkOnlyPosition(std::string_view typeName, std::int64_t ordinal) {
    if (ordinal != 0)
        throw ProgramError("toEnum{" + std::string(typeName) + "}: tag (" + std::to_string(ordinal) +
                           ") is outside of enumeration's range (0,0)");
}

// A marker decodes from its own JSON string only: the one value of its type is the only
// candidate, compared as a JSON value.
template <class Marker>
Marker decodeMarker(const json::Value& value, const json::Value& expected, std::string_view typeName) {
    if (value == expected) return Marker{};
    json::fail(json::typeMismatch(typeName, value));
}

}  // namespace

const json::Value& roomMessageEventTypeJson() {
    static const json::Value value(std::string(mEventTypeText(MEventType::MRoomMessageType)));
    return value;
}

const json::Value& mTextTypeJson() {
    static const json::Value value(mTextTypeText);
    return value;
}
const json::Value& mImageTypeJson() {
    static const json::Value value(mImageTypeText);
    return value;
}
const json::Value& mVideoTypeJson() {
    static const json::Value value(mVideoTypeText);
    return value;
}
const json::Value& mAudioTypeJson() {
    static const json::Value value(mAudioTypeText);
    return value;
}
const json::Value& mFileTypeJson() {
    static const json::Value value(mFileTypeText);
    return value;
}

std::string_view msgtypeString(MTextType) { return mTextTypeText; }
std::string_view msgtypeString(MImageType) { return mImageTypeText; }
std::string_view msgtypeString(MVideoType) { return mVideoTypeText; }
std::string_view msgtypeString(MAudioType) { return mAudioTypeText; }
std::string_view msgtypeString(MFileType) { return mFileTypeText; }

json::Value toJson(MTextType) { return mTextTypeJson(); }
json::Value toJson(MImageType) { return mImageTypeJson(); }
json::Value toJson(MVideoType) { return mVideoTypeJson(); }
json::Value toJson(MAudioType) { return mAudioTypeJson(); }
json::Value toJson(MFileType) { return mFileTypeJson(); }

MTextType parseMTextType(const json::Value& value) {
    return decodeMarker<MTextType>(value, mTextTypeJson(), "MTextType");
}
MImageType parseMImageType(const json::Value& value) {
    return decodeMarker<MImageType>(value, mImageTypeJson(), "MImageType");
}
MVideoType parseMVideoType(const json::Value& value) {
    return decodeMarker<MVideoType>(value, mVideoTypeJson(), "MVideoType");
}
MAudioType parseMAudioType(const json::Value& value) {
    return decodeMarker<MAudioType>(value, mAudioTypeJson(), "MAudioType");
}
MFileType parseMFileType(const json::Value& value) {
    return decodeMarker<MFileType>(value, mFileTypeJson(), "MFileType");
}

void showsPrec(std::string& out, int, MTextType) { out += "MTextType"; }
void showsPrec(std::string& out, int, MImageType) { out += "MImageType"; }
void showsPrec(std::string& out, int, MVideoType) { out += "MVideoType"; }
void showsPrec(std::string& out, int, MAudioType) { out += "MAudioType"; }
void showsPrec(std::string& out, int, MFileType) { out += "MFileType"; }

template <>
MTextType toEnum<MTextType>(std::int64_t ordinal) {
    checkOnlyPosition("MTextType", ordinal);
    return {};
}
template <>
MImageType toEnum<MImageType>(std::int64_t ordinal) {
    checkOnlyPosition("MImageType", ordinal);
    return {};
}
template <>
MVideoType toEnum<MVideoType>(std::int64_t ordinal) {
    checkOnlyPosition("MVideoType", ordinal);
    return {};
}
template <>
MAudioType toEnum<MAudioType>(std::int64_t ordinal) {
    checkOnlyPosition("MAudioType", ordinal);
    return {};
}
template <>
MFileType toEnum<MFileType>(std::int64_t ordinal) {
    checkOnlyPosition("MFileType", ordinal);
    return {};
}

std::int64_t fromEnum(MTextType) { return 0; }
std::int64_t fromEnum(MImageType) { return 0; }
std::int64_t fromEnum(MVideoType) { return 0; }
std::int64_t fromEnum(MAudioType) { return 0; }
std::int64_t fromEnum(MFileType) { return 0; }

MTextType succ(MTextType) { failSucc("MTextType"); }
MImageType succ(MImageType) { failSucc("MImageType"); }
MVideoType succ(MVideoType) { failSucc("MVideoType"); }
MAudioType succ(MAudioType) { failSucc("MAudioType"); }
MFileType succ(MFileType) { failSucc("MFileType"); }
MTextType pred(MTextType) { failPred("MTextType"); }
MImageType pred(MImageType) { failPred("MImageType"); }
MVideoType pred(MVideoType) { failPred("MVideoType"); }
MAudioType pred(MAudioType) { failPred("MAudioType"); }
MFileType pred(MFileType) { failPred("MFileType"); }

std::vector<MTextType> enumFrom(MTextType x) { return {x}; }
std::vector<MImageType> enumFrom(MImageType x) { return {x}; }
std::vector<MVideoType> enumFrom(MVideoType x) { return {x}; }
std::vector<MAudioType> enumFrom(MAudioType x) { return {x}; }
std::vector<MFileType> enumFrom(MFileType x) { return {x}; }
std::vector<MTextType> enumFromTo(MTextType x, MTextType) { return {x}; }
std::vector<MImageType> enumFromTo(MImageType x, MImageType) { return {x}; }
std::vector<MVideoType> enumFromTo(MVideoType x, MVideoType) { return {x}; }
std::vector<MAudioType> enumFromTo(MAudioType x, MAudioType) { return {x}; }
std::vector<MFileType> enumFromTo(MFileType x, MFileType) { return {x}; }

}  // namespace corvane::matrixapi
