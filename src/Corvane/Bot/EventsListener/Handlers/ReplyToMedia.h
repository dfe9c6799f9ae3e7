#pragma once
// The "reply to media" handler: for a received image, video, audio or file message it takes the
// media ID out of the message's "mxc://" URL and, for every reply-to-media rule whose filters the
// message passes, fills the rule's templates and queues one reply job.

#include "Corvane/Bot/BotConfig.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/MatrixApi/ReceivedContent.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bot {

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

// The msgtype, body and URL of an image, video, audio or file content; nullopt for text and
// other content.
std::optional<MediaEventData> mediaEventDataOf(const matrixapi::MRoomMessageClientEventContent& content);

// The template's entries as texts, joined with nothing between them: literal text as written,
// the msgtype, body and url fields of data, and the media ID of extracted. An empty template
// gives the empty text.
std::string fillMessageTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                                const MediaEventData& data, const ExtractedMediaValues& extracted);

// The same for an HTML template, except that every substituted value is HTML-escaped
// (escapeHtml): the values come from the message's sender, who must not be able to put markup of
// their choosing into the bot's replies. Literal text is the configuration's own markup and is
// kept as written.
std::string fillHtmlMessageTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                                    const MediaEventData& data, const ExtractedMediaValues& extracted);

// The text with & < > " ' written as &amp; &lt; &gt; &quot; &#39;.
std::string escapeHtml(std::string_view text);

// Replies to one media message (module Corvane.Bot.EventsListener.Handlers.ReplyToMedia): one
// reply job for each rule that applies. In this order:
// - no rules ends it with one debug line;
// - a content that is not media ends it with one debug line;
// - a URL that mxcMediaIdParser refuses ends it with one error line naming the parser's failure:
//   "Failed to extract “media_id” out from “url”: " + the quoted failure +
//   " (skipping the event for “reply to media” handling)";
// - then every rule is logged and runs its user, room and msgtype filters, stopping at the first
//   that does not pass;
// - a rule that does not pass logs
//   "Event mismatched filter (skipping this replying to media config entry): " + its text;
// - a rule that applies logs the reply line and writes one BotJobSendMessage replying to the
//   event, with a new transaction ID, before the next rule is looked at.
//
// The job's texts:
// - are the rule's templates, filled on demand (MessageText pieces);
// - are filled from one copy of the message's values that every job of the event shares, so a
//   long body is never held filled.
// Raises nothing of its own.
void replyToMediaHandler(const jobs::BotJobsWriter& writeJob, const std::vector<BotConfigReplyToMedia>& rules,
                         const RoomId& room, const Mxid& sender, const EventId& eventId,
                         const matrixapi::MRoomMessageClientEventContent& content);

// "MediaEventData {msgtype = \"m.image\", body = \"b\", url = \"u\"}" and
// "ExtractedMediaValues {extractedMediaId = \"id\"}", in parentheses at precedence 11 or more.
void showsPrec(std::string& out, int prec, const MediaEventData& data);
void showsPrec(std::string& out, int prec, const ExtractedMediaValues& values);

}  // namespace corvane::bot
