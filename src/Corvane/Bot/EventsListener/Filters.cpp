/*
 * Decides whether an event satisfies a rule's optional lists of users, rooms and media kinds, and
 * converts media kinds between enum, JSON and display text. Each of the three filters first lets
 * an absent list pass, then hands a present one to a shared membership test. A pass is logged here
 * at debug level and its result carries no text; a refusal is not logged here but returned with
 * its explanation, so the caller decides what becomes of it. The media filter first has to derive
 * a kind from the message content, which can fail.
 */
#include "Corvane/Bot/EventsListener/Filters.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Show.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Msgtype.h"
#include "Corvane/Show.h"

#include <algorithm>
#include <type_traits>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener.Filters";

using enum MediaMsgtype;

constexpr std::string_view filterPassed = " (filter passed)";
constexpr std::string_view filterNotPassed = " (filter not passed)";

// The one mapping from kind to JSON: text, encoding and parsing all go through it, so they cannot
// disagree. The return after the switch is reached only by a value outside the four enumerators.
const json::Value& mediaMsgtypeJson(MediaMsgtype msgtype) {
    switch (msgtype) {
        case MediaMsgtype_File: return matrixapi::mFileTypeJson();
        case MediaMsgtype_Image: return matrixapi::mImageTypeJson();
        case MediaMsgtype_Video: return matrixapi::mVideoTypeJson();
        case MediaMsgtype_Audio: return matrixapi::mAudioTypeJson();
    }
    return matrixapi::mFileTypeJson();
}

// An absent filter lets everything pass.
FilterResult passAbsent(std::string_view absentText) {
    logDebug(logModule, [&] { return std::string(absentText) + std::string(filterPassed); });
    return FilterPassed{};
}

// A present filter passes a value that one of its elements equals. shownValue is the value as the
// texts name it after opening ("User ", "Room ", "Media “msgtype” "); the whole list is shown.
template <class T>
FilterResult filterByElements(const NonEmpty<T>& filter, const T& value, std::string_view opening,
                              const std::string& shownValue) {
    const auto describe = [&](bool listed) {
        std::string text(opening);
        text += shownValue;
        text += listed ? " is one of these: " : " is not one of these: ";
        showsPrec(text, 0, filter);
        text += listed ? filterPassed : filterNotPassed;
        return text;
    };
    // Elements are compared with ==, and the first match ends the search. The refusal text is
    // built at once, whatever the log level, because the result carries it.
    if (std::find(filter.elements.begin(), filter.elements.end(), value) == filter.elements.end())
        return FilterNotPassed{describe(false)};
    // Built only when the line will be written: the list can be long and most events pass.
    logDebug(logModule, [&] { return describe(true); });
    return FilterPassed{};
}

}  // namespace

// The dereference is unchecked, so every value that mediaMsgtypeJson gives must be a JSON string.
// The view points into that value rather than into a copy.
std::string_view mediaMsgtypeText(MediaMsgtype msgtype) { return *mediaMsgtypeJson(msgtype).asString(); }

json::Value toJson(MediaMsgtype msgtype) { return mediaMsgtypeJson(msgtype); }

// Compares the input with the encoding of each kind, so it accepts just what toJson produces;
// anything else ends in json::fail with the value shown. The candidate list is built on the first
// call and kept.
MediaMsgtype parseMediaMsgtype(const json::Value& value) {
    static const auto candidates = enumFrom(minBound<MediaMsgtype>());
    if (const MediaMsgtype* found = json::findByJsonEncoding(candidates, mediaMsgtypeJson, value)) return *found;
    std::string message = "Failed to parse MediaMsgtype from ";
    showsPrec(message, 0, value);
    json::fail(std::move(message));
}

// The precedence is ignored, as a bare name never needs parentheses.
void showsPrec(std::string& out, int, MediaMsgtype msgtype) {
    switch (msgtype) {
        case MediaMsgtype_File: out += "MediaMsgtype_File"; return;
        case MediaMsgtype_Image: out += "MediaMsgtype_Image"; return;
        case MediaMsgtype_Video: out += "MediaMsgtype_Video"; return;
        case MediaMsgtype_Audio: out += "MediaMsgtype_Audio"; return;
    }
}

// The kind follows from which alternative the variant holds, not from a string comparison.
std::optional<MediaMsgtype> contentMediaMsgtype(const matrixapi::MRoomMessageClientEventContent& content) {
    using namespace matrixapi;
    return std::visit(
        []<class C>(const C&) -> std::optional<MediaMsgtype> {
            // A further media alternative would compile without a branch here and fall through to
            // nullopt, so a present media filter would refuse it.
            if constexpr (std::is_same_v<C, MRoomMessageMImageMsgtypeClientEventContent>) return MediaMsgtype_Image;
            else if constexpr (std::is_same_v<C, MRoomMessageMVideoMsgtypeClientEventContent>) return MediaMsgtype_Video;
            else if constexpr (std::is_same_v<C, MRoomMessageMAudioMsgtypeClientEventContent>) return MediaMsgtype_Audio;
            else if constexpr (std::is_same_v<C, MRoomMessageMFileMsgtypeClientEventContent>) return MediaMsgtype_File;
            else return std::nullopt;
        },
        content);
}

FilterResult filterByUser(const std::optional<NonEmpty<Mxid>>& filter, const Mxid& sender) {
    if (!filter) return passAbsent("There is no user filter");
    return filterByElements(*filter, sender, "User ", show(mxidToText(sender)));
}

FilterResult filterByRoom(const std::optional<NonEmpty<RoomId>>& filter, const RoomId& room) {
    if (!filter) return passAbsent("There is no room filter");
    return filterByElements(*filter, room, "Room ", show(roomIdToText(room)));
}

// With no filter the content is not examined, so a plain text message passes; with one it is
// refused, whatever the list holds. An image against a list of only MediaMsgtype_Video is refused
// by the membership test instead.
FilterResult filterByMediaMsgtype(const std::optional<NonEmpty<MediaMsgtype>>& filter,
                                  const matrixapi::MRoomMessageClientEventContent& content) {
    if (!filter) return passAbsent("There is no “msgtype” media filter");
    const std::optional<MediaMsgtype> msgtype = contentMediaMsgtype(content);
    if (!msgtype) return FilterNotPassed{"“msgtype” is not one of the media types" + std::string(filterNotPassed)};
    return filterByElements(*filter, *msgtype, "Media “msgtype” ", show(*msgtype));
}

}  // namespace corvane::bot
