/*
 * Turns one received media message into reply jobs. The content is first reduced to its msgtype,
 * body and URL, then the media ID is parsed from the URL, and both go into one immutable
 * ReplySource. Each rule whose filters pass gets texts that hold that source and a copy of the
 * rule's template, and that produce their pieces only when read. The string-returning fill and
 * escape functions run the same piece producers, so queued replies and directly filled texts
 * follow the same escaping rules.
 */
#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"

#include "Corvane/Bot/EventsListener/Handlers/FirstMismatch.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <memory>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener.Handlers.ReplyToMedia";

using Entries = std::vector<BotConfigReplyToMedia_MessageTemplateEntry>;

// Hands the HTML escape of text to sink: runs that need none as views of it, then each entity.
void escapeHtmlPieces(std::string_view text, const MessageText::PieceSink& sink) {
    // Start of the characters not yet handed on; everything from here up to i needs no escape. For
    // a&b the sink gets "a", then "&amp;", and run becomes 2, so the "b" is handed on after the
    // loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&#39;"; break;
            // This continues the for loop, not the switch: a plain character only lengthens the
            // run.
            default: continue;
        }
        // Two special characters in a row leave i equal to run, and no empty piece is handed on.
        if (i != run) sink(text.substr(run, i - run));
        sink(entity);
        run = i + 1;
    }
    if (run != text.size()) sink(text.substr(run));
}

// Hands the filled template's pieces to sink: literal text as written, each substituted value
// as it is or HTML-escaped.
void fillTemplatePieces(const Entries& entries, const MediaEventData& data, const ExtractedMediaValues& extracted,
                        bool html, const MessageText::PieceSink& sink) {
    // Substituted values go through here, while literal template text goes straight to the sink.
    // Values are never scanned for placeholders, so a message body that looks like template syntax
    // stays plain text.
    const auto value = [&](std::string_view text) {
        if (html) escapeHtmlPieces(text, sink);
        else sink(text);
    };
    for (const BotConfigReplyToMedia_MessageTemplateEntry& entry : entries) {
        if (const auto* text = std::get_if<BotConfigReplyToMedia_MessageTemplateEntry_PlainString>(&entry)) {
            sink(text->text);
        } else if (const auto* field =
                       std::get_if<BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field>(&entry)) {
            switch (field->field) {
                case BotConfigReplyToMedia_DynamicFieldName::BotConfigReplyToMedia_DynamicFieldName_MsgType:
                    value(data.msgtype);
                    break;
                case BotConfigReplyToMedia_DynamicFieldName::BotConfigReplyToMedia_DynamicFieldName_Body:
                    value(data.body);
                    break;
                case BotConfigReplyToMedia_DynamicFieldName::BotConfigReplyToMedia_DynamicFieldName_Url:
                    value(data.url);
                    break;
            }
        } else {
            // The media ID is the only extracted value.
            value(extracted.extractedMediaId);
        }
    }
}

std::string joinedPieces(const MessageText::Pieces& pieces) { return MessageText::fromPieces(pieces).str(); }

// What a rule's replies are filled from, shared by its two texts and kept by its job: the
// message's values are copied once, and the replies are never filled whole.
struct ReplySource {
    // Const once shared, since several queued texts may read it after the handler has returned.
    MediaEventData data;
    ExtractedMediaValues extracted;
};

MessageText replyText(const std::shared_ptr<const ReplySource>& source, const Entries& entries, bool html) {
    // Everything is captured by value or shared pointer, because the text can outlive both the
    // caller's entries and the handler call. A reference to the rule or the event here would
    // dangle once the job is read later. Keeping the entries behind a shared pointer means that
    // copying the producer copies no template.
    return MessageText::fromPieces([source, entries = std::make_shared<const Entries>(entries),
                                    html](const MessageText::PieceSink& sink) {
        fillTemplatePieces(*entries, source->data, source->extracted, html, sink);
    });
}

}  // namespace

ParseResult<ExtractedMediaValues> mxcMediaIdParser(std::string_view url) {
    using Result = ParseResult<ExtractedMediaValues>;
    constexpr std::string_view prefix = "mxc://";
    // Comparing character by character tells a text that is cut short from a wrong one: "mx" runs
    // out at i = 2 and gives "not enough input", while "http" differs at i = 0 and gives "string".
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i >= url.size()) return Result::failure("not enough input");
        if (url[i] != prefix[i]) return Result::failure("string");
    }
    std::string_view rest = url.substr(prefix.size());
    if (rest.empty()) return Result::failure("not enough input");
    if (rest.front() == '/') return Result::failure("Failed reading: satisfy");
    std::size_t slash = rest.find('/');
    // A slash at position 0 was refused above, so the server name has at least one character here.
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
    // std::get throws if the content is not a file, so this relies on contentMediaMsgtype giving a
    // msgtype to the four media alternatives alone. A further media kind added there needs its own
    // branch above.
    const auto& file = std::get<MRoomMessageMFileMsgtypeClientEventContent>(content);
    return MediaEventData{text, file.mRoomMessageMFileMsgtypeClientEventContentBody,
                          file.mRoomMessageMFileMsgtypeClientEventContentUrl};
}

std::string fillMessageTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                                const MediaEventData& data, const ExtractedMediaValues& extracted) {
    return joinedPieces([&](const MessageText::PieceSink& sink) { fillTemplatePieces(entries, data, extracted, false, sink); });
}

std::string fillHtmlMessageTemplate(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries,
                                    const MediaEventData& data, const ExtractedMediaValues& extracted) {
    return joinedPieces([&](const MessageText::PieceSink& sink) { fillTemplatePieces(entries, data, extracted, true, sink); });
}

std::string escapeHtml(std::string_view text) {
    return joinedPieces([&](const MessageText::PieceSink& sink) { escapeHtmlPieces(text, sink); });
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
    // Not const, because its strings are moved into the shared source further down.
    std::optional<MediaEventData> data = mediaEventDataOf(content);
    if (!data) {
        logDebug(logModule,
                 "This event type is not a detected media file one. "
                 "“Reply to media” handling is skipped for this event.");
        return;
    }
    // Parsed once per event and before any rule is looked at, so a refused URL stops even the
    // rules whose templates do not use the media ID. The parser must run before data is moved
    // from; its result owns its string, so the move does not affect it.
    const ParseResult<ExtractedMediaValues> extracted = mxcMediaIdParser(data->url);
    if (!extracted) {
        logError(logModule, [&] {
            return "Failed to extract “media_id” out from “url”: " + show(extracted.message()) +
                   " (skipping the event for “reply to media” handling)";
        });
        return;
    }
    const auto source = std::make_shared<const ReplySource>(ReplySource{std::move(*data), extracted.value()});
    logDebug(logModule, "Going through “reply to media” configuration to see if this event is matching…");
    for (const BotConfigReplyToMedia& rule : rules) {
        logDebug(logModule, [&] { return "Handling reply to media config entry: " + show(rule); });
        // The filters run in the order sender, room, msgtype, and the first mismatch is the only
        // one logged for the rule.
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
        const MessageText body = replyText(source, rule.botConfigReplyToMediaMessageTemplate, false);
        // Stays empty when the rule has no HTML template, and the job then carries the plain text
        // alone. An HTML template that is present but has no entries still sets it, to an empty
        // text.
        std::optional<MessageText> htmlBody;
        if (rule.botConfigReplyToMediaHtmlMessageTemplate)
            htmlBody = replyText(source, *rule.botConfigReplyToMediaHtmlMessageTemplate, true);
        // This form appends to the log's buffer, which avoids building a separate string for a
        // possibly long reply. The event and room IDs are escaped by hand because they are added
        // without show's quoting, and a line break in them would split the log line.
        logDebug(logModule, [&](std::string& out) {
            out += "Sending a reply message ";
            showsPrec(out, 0, body);
            if (htmlBody) {
                out += "(html version: ";
                showsPrec(out, 0, *htmlBody);
                out += ")";
            }
            out += " for event " + escapeControlCharacters(eventId.unEventId) + " in room " +
                   escapeControlCharacters(roomIdToText(room)) + "…";
        });
        // Passing eventId fills the job's optional reply target, which makes the message a reply.
        // If the writer throws, the jobs of earlier rules are already written and later rules are
        // not reached.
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
