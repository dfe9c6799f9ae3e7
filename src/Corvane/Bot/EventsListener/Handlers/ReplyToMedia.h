#pragma once
// The "reply to media" handler: for a received image, video, audio or file message it takes the
// media ID out of the message's "mxc://" URL and, for every reply-to-media rule whose filters the
// message passes, fills the rule's templates and queues one reply job.

#include "Corvane/SharedTypes.h"

#include <string>
#include <string_view>

namespace corvane::bot::eventslistener {

// The msgtype ("m.image", "m.video", "m.audio" or "m.file"), body and media URL of a received
// media message, unchanged.
struct MediaEventData {
    std::string msgtype;
    std::string body;
    std::string url;
    friend bool operator==(const MediaEventData&, const MediaEventData&) = default;
};

// What is taken out of a media URL.
struct ExtractedMediaValues {
    std::string extractedMediaId;  // may be empty
    friend bool operator==(const ExtractedMediaValues&, const ExtractedMediaValues&) = default;
};

// The media ID of an "mxc://" URL: after "mxc://" at least one group of (one or more characters
// other than "/", then "/") is required, and the media ID is all the text after the longest
// leading run of such groups. Never throws; the failure texts are exactly:
//   "string"                  the text does not begin with "mxc://" (and is no beginning of it)
//   "not enough input"        empty, a proper beginning of "mxc://", or "mxc://" alone
//   "Failed reading: satisfy" "/" right after "mxc://"
//   "'/': not enough input"   no "/" after the server name
ParseResult<ExtractedMediaValues> mxcMediaIdParser(std::string_view url);

// "MediaEventData {msgtype = \"m.image\", body = \"b\", url = \"u\"}" and
// "ExtractedMediaValues {extractedMediaId = \"id\"}", in parentheses at precedence 11 or more.
void showsPrec(std::string& out, int prec, const MediaEventData& data);
void showsPrec(std::string& out, int prec, const ExtractedMediaValues& values);

}  // namespace corvane::bot::eventslistener
