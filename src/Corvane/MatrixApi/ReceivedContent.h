#pragma once
// The content of a received "m.room.message" event, typed by its "msgtype": one record each for
// text, image, video, audio and file, and the raw object for any other message. The reply-to-media
// rules read the msgtype, body and url of the media records.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Msgtype.h"

#include <string>
#include <variant>
#include <vector>

namespace corvane::matrixapi {

struct MRoomMessageMTextMsgtypeClientEventContent {
    MTextType mRoomMessageMTextMsgtypeClientEventContentMsgtype;
    std::string mRoomMessageMTextMsgtypeClientEventContentBody;
    friend bool operator==(const MRoomMessageMTextMsgtypeClientEventContent&,
                           const MRoomMessageMTextMsgtypeClientEventContent&) = default;
};

// The four media records: the marker, the body and the media URL as received (never checked).
struct MRoomMessageMImageMsgtypeClientEventContent {
    MImageType mRoomMessageMImageMsgtypeClientEventContentMsgtype;
    std::string mRoomMessageMImageMsgtypeClientEventContentBody;
    std::string mRoomMessageMImageMsgtypeClientEventContentUrl;
    friend bool operator==(const MRoomMessageMImageMsgtypeClientEventContent&,
                           const MRoomMessageMImageMsgtypeClientEventContent&) = default;
};

struct MRoomMessageMVideoMsgtypeClientEventContent {
    MVideoType mRoomMessageMVideoMsgtypeClientEventContentMsgtype;
    std::string mRoomMessageMVideoMsgtypeClientEventContentBody;
    std::string mRoomMessageMVideoMsgtypeClientEventContentUrl;
    friend bool operator==(const MRoomMessageMVideoMsgtypeClientEventContent&,
                           const MRoomMessageMVideoMsgtypeClientEventContent&) = default;
};

struct MRoomMessageMAudioMsgtypeClientEventContent {
    MAudioType mRoomMessageMAudioMsgtypeClientEventContentMsgtype;
    std::string mRoomMessageMAudioMsgtypeClientEventContentBody;
    std::string mRoomMessageMAudioMsgtypeClientEventContentUrl;
    friend bool operator==(const MRoomMessageMAudioMsgtypeClientEventContent&,
                           const MRoomMessageMAudioMsgtypeClientEventContent&) = default;
};

struct MRoomMessageMFileMsgtypeClientEventContent {
    MFileType mRoomMessageMFileMsgtypeClientEventContentMsgtype;
    std::string mRoomMessageMFileMsgtypeClientEventContentBody;
    std::string mRoomMessageMFileMsgtypeClientEventContentUrl;
    friend bool operator==(const MRoomMessageMFileMsgtypeClientEventContent&,
                           const MRoomMessageMFileMsgtypeClientEventContent&) = default;
};

// The content by msgtype. The alternatives, in this order, are MRoomMessageClientEventContentMText,
// ...MImage, ...MVideo, ...MAudio, ...MFile and ...Other; the last holds the whole content object
// as received ("msgtype" included when present).
using MRoomMessageClientEventContent =
    std::variant<MRoomMessageMTextMsgtypeClientEventContent, MRoomMessageMImageMsgtypeClientEventContent,
                 MRoomMessageMVideoMsgtypeClientEventContent, MRoomMessageMAudioMsgtypeClientEventContent,
                 MRoomMessageMFileMsgtypeClientEventContent, json::Object>;

// ---- JSON writers: the plain object of the record ({"body":..,"msgtype":"m.image","url":..});
// a raw content is written unchanged. Never fail.

json::Value toJson(const MRoomMessageMTextMsgtypeClientEventContent& content);
json::Value toJson(const MRoomMessageMImageMsgtypeClientEventContent& content);
json::Value toJson(const MRoomMessageMVideoMsgtypeClientEventContent& content);
json::Value toJson(const MRoomMessageMAudioMsgtypeClientEventContent& content);
json::Value toJson(const MRoomMessageMFileMsgtypeClientEventContent& content);
// Untagged: exactly what the alternative holds, with no member naming it.
json::Value encodeMRoomMessageClientEventContent(const MRoomMessageClientEventContent& content);
json::Value toJson(const MRoomMessageClientEventContent& content);
json::Value encodeMRoomMessageClientEventContentList(const std::vector<MRoomMessageClientEventContent>& contents);

// ---- JSON readers. Each throws json::JsonDecodeError: a value that is not an object, or a missing
// "msgtype", "body" or "url" (read in this order), fails with "parsing Corvane.MatrixApi.<Type>(<Type>)
// failed, " + "expected Object, but encountered K" / "key \"body\" not found"; a wrong msgtype fails
// at "msgtype" with "expected MImageType, but encountered K"; a body or url that is not a string
// fails at its key with "parsing Text failed, expected String, but encountered K". Other keys are
// ignored.

MRoomMessageMTextMsgtypeClientEventContent parseMRoomMessageMTextMsgtypeClientEventContent(const json::Value& value);
MRoomMessageMImageMsgtypeClientEventContent parseMRoomMessageMImageMsgtypeClientEventContent(const json::Value& value);
MRoomMessageMVideoMsgtypeClientEventContent parseMRoomMessageMVideoMsgtypeClientEventContent(const json::Value& value);
MRoomMessageMAudioMsgtypeClientEventContent parseMRoomMessageMAudioMsgtypeClientEventContent(const json::Value& value);
MRoomMessageMFileMsgtypeClientEventContent parseMRoomMessageMFileMsgtypeClientEventContent(const json::Value& value);

// Picks the reader by "msgtype", compared as a JSON value with "m.text", "m.image", "m.video",
// "m.audio" and "m.file" in this order, and runs it on the whole object; its failure is this
// reader's failure (no fall-back to the raw object). No "msgtype", or any other value there, gives
// the raw object. A value that is not an object fails with "expected MRoomMessageClientEventContent,
// but encountered K".
MRoomMessageClientEventContent parseMRoomMessageClientEventContent(const json::Value& value);

// ---- Debug renderings: records as "MRoomMessageMImageMsgtypeClientEventContent {...Msgtype =
// MImageType, ...Body = \"b\", ...Url = \"u\"}"; an alternative as its name and its value at
// precedence 11 ("MRoomMessageClientEventContentOther (Object (fromList [...]))"). Parenthesised at 11 or more.

void showsPrec(std::string& out, int prec, const MRoomMessageMTextMsgtypeClientEventContent& content);
void showsPrec(std::string& out, int prec, const MRoomMessageMImageMsgtypeClientEventContent& content);
void showsPrec(std::string& out, int prec, const MRoomMessageMVideoMsgtypeClientEventContent& content);
void showsPrec(std::string& out, int prec, const MRoomMessageMAudioMsgtypeClientEventContent& content);
void showsPrec(std::string& out, int prec, const MRoomMessageMFileMsgtypeClientEventContent& content);
void showsPrec(std::string& out, int prec, const MRoomMessageClientEventContent& content);

}  // namespace corvane::matrixapi
