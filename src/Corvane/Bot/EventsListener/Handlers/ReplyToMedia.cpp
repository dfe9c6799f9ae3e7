#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"

#include "Corvane/Bot/EventsListener/Handlers/FirstMismatch.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener.Handlers.ReplyToMedia";

// The entries as texts, each substituted value passed through escapeValue.
template <class F>
std::string fillTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                         const MediaEventData& data, const ExtractedMediaValues& extracted, F escapeValue) {
    std::string out;
    for (const BotConfigReplyToMedia_MessageTemplateEntry& entry : entries) {
        if (const auto* text = std::get_if<BotConfigReplyToMedia_MessageTemplateEntry_PlainString>(&entry)) {
            out += text->text;
        } else if (const auto* field =
                       std::get_if<BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field>(&entry)) {
            switch (field->field) {
                case BotConfigReplyToMedia_DynamicFieldName::BotConfigReplyToMedia_DynamicFieldName_MsgType:
                    out += escapeValue(data.msgtype);
                    break;
                case BotConfigReplyToMedia_DynamicFieldName::BotConfigReplyToMedia_DynamicFieldName_Body:
                    out += escapeValue(data.body);
                    break;
                case BotConfigReplyToMedia_DynamicFieldName::BotConfigReplyToMedia_DynamicFieldName_Url:
                    out += escapeValue(data.url);
                    break;
            }
        } else {
            // The media ID is the only extracted value.
            out += escapeValue(extracted.extractedMediaId);
        }
    }
    return out;
}

}  // namespace

ParseResult<ExtractedMediaValues> mxcMediaIdParser(std::string_view url) {
    using Result = ParseResult<ExtractedMediaValues>;
    constexpr std::string_view prefix = "mxc://";
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i >= url.size()) return Result::failure("not enough input");
        if (url[i] != prefix[i]) return Result::failure("string");
    }
    std::string_view rest = url.substr(prefix.size());
    if (rest.empty()) return Result::failure("not enough input");
    if (rest.front() == '/') return Result::failure("Failed reading: satisfy");
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Result::failure("'/': not enough input");
    rest.remove_prefix(slash + 1);  // the server name is not kept
    // Further path groups are dropped while a non-empty run ending in "/" follows.
    while (!rest.empty() && rest.front() != '/' && (slash = rest.find('/')) != std::string_view::npos)
        rest.remove_prefix(slash + 1);
    return Result::success(ExtractedMediaValues{std::string(rest)});
}

std::optional<MediaEventData> mediaEventDataOf(const matrixapi::MRoomMessageClientEventContent& content) {
    using namespace matrixapi;
    const std::optional<MediaMsgtype> msgtype = contentMediaMsgtype(content);
    if (!msgtype) return std::nullopt;
    const std::string text(mediaMsgtypeText(*msgtype));
    if (const auto* image = std::get_if<MRoomMessageMImageMsgtypeClientEventContent>(&content))
        return MediaEventData{text, image->mRoomMessageMImageMsgtypeClientEventContentBody,
                              image->mRoomMessageMImageMsgtypeClientEventContentUrl};
    if (const auto* video = std::get_if<MRoomMessageMVideoMsgtypeClientEventContent>(&content))
        return MediaEventData{text, video->mRoomMessageMVideoMsgtypeClientEventContentBody,
                              video->mRoomMessageMVideoMsgtypeClientEventContentUrl};
    if (const auto* audio = std::get_if<MRoomMessageMAudioMsgtypeClientEventContent>(&content))
        return MediaEventData{text, audio->mRoomMessageMAudioMsgtypeClientEventContentBody,
                              audio->mRoomMessageMAudioMsgtypeClientEventContentUrl};
    const auto& file = std::get<MRoomMessageMFileMsgtypeClientEventContent>(content);
    return MediaEventData{text, file.mRoomMessageMFileMsgtypeClientEventContentBody,
                          file.mRoomMessageMFileMsgtypeClientEventContentUrl};
}

std::string fillMessageTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                                const MediaEventData& data, const ExtractedMediaValues& extracted) {
    return fillTemplate(entries, data, extracted, [](const std::string& value) { return value; });
}

std::string fillHtmlMessageTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                                    const MediaEventData& data, const ExtractedMediaValues& extracted) {
    return fillTemplate(entries, data, extracted, escapeHtml);
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void replyToMediaHandler(const jobs::BotJobsWriter& writeJob, const std::vector<BotConfigReplyToMedia>& rules,
                         const RoomId& room, const Mxid& sender, const EventId& eventId,
                         const matrixapi::MRoomMessageClientEventContent& content) {
    if (rules.empty()) {
        logDebug(logModule,
                 "There is no configuration entries for “reply to media” feature. "
                 "No replies/messages will be posted for the event.");
        return;
    }
    const std::optional<MediaEventData> data = mediaEventDataOf(content);
    if (!data) {
        logDebug(logModule,
                 "This event type is not a detected media file one. "
                 "“Reply to media” handling is skipped for this event.");
        return;
    }
    const ParseResult<ExtractedMediaValues> extracted = mxcMediaIdParser(data->url);
    if (!extracted) {
        logError(logModule, [&] {
            return "Failed to extract “media_id” out from “url”: " + show(extracted.message()) +
                   " (skipping the event for “reply to media” handling)";
        });
        return;
    }
    logDebug(logModule, "Going through “reply to media” configuration to see if this event is matching…");
    for (const BotConfigReplyToMedia& rule : rules) {
        logDebug(logModule, [&] { return "Handling reply to media config entry: " + show(rule); });
        const std::optional<std::string> mismatch = firstMismatch({
            [&] { return filterByUser(rule.botConfigReplyToMediaUsersFilter, sender); },
            [&] { return filterByRoom(rule.botConfigReplyToMediaRoomsFilter, room); },
            [&] { return filterByMediaMsgtype(rule.botConfigReplyToMediaMsgtypeFilter, content); },
        });
        if (mismatch) {
            logDebug(logModule,
                     [&] { return "Event mismatched filter (skipping this replying to media config entry): " + *mismatch; });
            continue;
        }
        const std::string body = fillMessageTemplate(rule.botConfigReplyToMediaMessageTemplate, *data, extracted.value());
        std::optional<std::string> htmlBody;
        if (rule.botConfigReplyToMediaHtmlMessageTemplate)
            htmlBody = fillHtmlMessageTemplate(*rule.botConfigReplyToMediaHtmlMessageTemplate, *data, extracted.value());
        logDebug(logModule, [&] {
            return "Sending a reply message " + show(body) + (htmlBody ? "(html version: " + show(*htmlBody) + ")" : "") +
                   " for event " + escapeControlCharacters(eventId.unEventId) + " in room " +
                   escapeControlCharacters(roomIdToText(room)) + "…";
        });
        writeJob(jobs::BotJobSendMessage{newTransactionId(), room, eventId, htmlBody, body});
    }
}

void showsPrec(std::string& out, int prec, const MediaEventData& data) {
    showRecord(out, prec, "MediaEventData", field("msgtype", data.msgtype), field("body", data.body),
               field("url", data.url));
}

void showsPrec(std::string& out, int prec, const ExtractedMediaValues& values) {
    showRecord(out, prec, "ExtractedMediaValues", field("extractedMediaId", values.extractedMediaId));
}

}  // namespace corvane::bot
