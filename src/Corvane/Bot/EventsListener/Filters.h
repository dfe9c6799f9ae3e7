#pragma once
// The rule filters: whether a configured rule applies to a received room message, by its
// sender, its room and the kind of media it carries; and the media msgtypes that the
// "reply to media" rules name.
//
// An absent filter lets everything pass; a present one is a non-empty list and passes only a
// value equal to one of its elements. A filter that passes writes one debug line saying why
// (module Corvane.Bot.EventsListener.Filters); one that does not pass writes nothing and hands
// its text back, for the handler to log behind its own prefix. Texts taken from an event or the
// configuration appear only as quoted literals, so neither can add lines to the log.

#include "Corvane/Enumeration.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/ReceivedContent.h"
#include "Corvane/NonEmpty.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::bot {

// ---------------------------------------------------------------------------------------------
// Media msgtypes

// In this order.
enum class MediaMsgtype {
    MediaMsgtype_File,   // "m.file"
    MediaMsgtype_Image,  // "m.image"
    MediaMsgtype_Video,  // "m.video"
    MediaMsgtype_Audio,  // "m.audio"
};

constexpr EnumDescriptor enumDescriptor(MediaMsgtype) { return {"MediaMsgtype", 4}; }

// The msgtype text, the same constant the message model uses: "m.file", "m.image", ...
std::string_view mediaMsgtypeText(MediaMsgtype msgtype);

// The JSON string of the msgtype text; never fails.
json::Value toJson(MediaMsgtype msgtype);

// Exactly one of the four msgtype strings (case and blanks matter); any other value, of any
// kind, fails with "Failed to parse MediaMsgtype from " + its rendering, e.g.
// "Failed to parse MediaMsgtype from String \"m.text\"". Throws json::JsonDecodeError.
MediaMsgtype parseMediaMsgtype(const json::Value& value);

// The enumerator's name ("MediaMsgtype_Image"), never the msgtype text, never in parentheses.
void showsPrec(std::string& out, int prec, MediaMsgtype msgtype);

// The media msgtype of a received message by its content's alternative (image, video, audio,
// file); nullopt for text and other content, which carry no media.
std::optional<MediaMsgtype> contentMediaMsgtype(const matrixapi::MRoomMessageClientEventContent& content);

// ---------------------------------------------------------------------------------------------
// Filters

struct FilterPassed {
    friend bool operator==(const FilterPassed&, const FilterPassed&) = default;
};

// Why the filter did not pass, e.g. "User \"@bob:hs\" is not one of these: ... (filter not passed)".
struct FilterNotPassed {
    std::string filterNotPassedText;
    friend bool operator==(const FilterNotPassed&, const FilterNotPassed&) = default;
};

// Not passing is an ordinary outcome, not an error: no filter throws.
using FilterResult = std::variant<FilterPassed, FilterNotPassed>;

// Passes when the filter is absent or lists a user equal to the sender (user name and homeserver
// compared exactly). Writes "There is no user filter (filter passed)" or
// "User \"@a:hs\" is one of these: <list> (filter passed)"; otherwise gives
// "User \"@a:hs\" is not one of these: <list> (filter not passed)". The list is the filter's
// debug rendering, "Mxid {...} :| [Mxid {...},..]", whichever element matched.
FilterResult filterByUser(const std::optional<NonEmpty<Mxid>>& filter, const Mxid& sender);

// As filterByUser for the room ("There is no room filter", "Room \"!r:hs\" is ..."); a room ID
// with a homeserver never equals one without.
FilterResult filterByRoom(const std::optional<NonEmpty<RoomId>>& filter, const RoomId& room);

// Passes when the filter is absent, whatever the content. A present filter refuses content that
// carries no media (contentMediaMsgtype) with "“msgtype” is not one of the media types (filter not
// passed)", and otherwise tests its msgtype: "Media “msgtype” MediaMsgtype_Image is one of these:
// MediaMsgtype_Image :| [] (filter passed)" or "... is not one of these: ... (filter not passed)".
// The absent filter writes "There is no “msgtype” media filter (filter passed)".
FilterResult filterByMediaMsgtype(const std::optional<NonEmpty<MediaMsgtype>>& filter,
                                  const matrixapi::MRoomMessageClientEventContent& content);

}  // namespace corvane::bot
