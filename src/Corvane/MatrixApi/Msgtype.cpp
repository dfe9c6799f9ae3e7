/*
 * Ties each msgtype marker to its text, its JSON string, its reader and its shown name. The
 * markers hold no data, so the overload or template argument chosen by the marker's type carries
 * all the information, and the text constants of the header feed both the plain and the JSON
 * forms.
 */
#include "Corvane/MatrixApi/Msgtype.h"

#include "Corvane/MatrixApi/EnumDecoding.h"

namespace corvane::matrixapi {

// The static is built on the first call and lives until the program ends, so callers may keep the
// reference. The text comes from the event type's own table, not from a second literal here.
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

// The parameter is unnamed because only its type matters: it selects the overload.
std::string_view msgtypeString(MTextType) { return mTextTypeText; }
std::string_view msgtypeString(MImageType) { return mImageTypeText; }
std::string_view msgtypeString(MVideoType) { return mVideoTypeText; }
std::string_view msgtypeString(MAudioType) { return mAudioTypeText; }
std::string_view msgtypeString(MFileType) { return mFileTypeText; }

// These return a copy of the shared value, which a caller can put into an object of its own.
json::Value toJson(MTextType) { return mTextTypeJson(); }
json::Value toJson(MImageType) { return mImageTypeJson(); }
json::Value toJson(MVideoType) { return mVideoTypeJson(); }
json::Value toJson(MAudioType) { return mAudioTypeJson(); }
json::Value toJson(MFileType) { return mFileTypeJson(); }

// The readers differ only in the template argument. Each has a name of its own, so it can be
// passed as a plain function pointer where a record's reader is wanted.
MTextType parseMTextType(const json::Value& value) {
    return parseEnumByEncoding<MTextType>(value);
}
MImageType parseMImageType(const json::Value& value) {
    return parseEnumByEncoding<MImageType>(value);
}
MVideoType parseMVideoType(const json::Value& value) {
    return parseEnumByEncoding<MVideoType>(value);
}
MAudioType parseMAudioType(const json::Value& value) {
    return parseEnumByEncoding<MAudioType>(value);
}
MFileType parseMFileType(const json::Value& value) {
    return parseEnumByEncoding<MFileType>(value);
}

// The precedence is ignored because a bare name never needs parentheses.
void showsPrec(std::string& out, int, MTextType) { out += "MTextType"; }
void showsPrec(std::string& out, int, MImageType) { out += "MImageType"; }
void showsPrec(std::string& out, int, MVideoType) { out += "MVideoType"; }
void showsPrec(std::string& out, int, MAudioType) { out += "MAudioType"; }
void showsPrec(std::string& out, int, MFileType) { out += "MFileType"; }

}  // namespace corvane::matrixapi
