/*
 * Builds the JSON of a message content, either as a json::Value or directly as text. Both forms
 * start from contentMembers, so they carry the same members; the text form writes the long bodies
 * piece by piece instead of first copying them into values. editMembers supplies what an edit
 * adds, and also serves to encode an edit by itself. buildMRoomMessageContent puts the record
 * together beforehand and settles the clash between a reply and an edit.
 */
#include "Corvane/MatrixApi/MessageContent.h"

#include "Corvane/Show.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace corvane::matrixapi {
namespace {

json::Value text(std::string_view value) { return json::Value(value); }

// "msgtype" and "body", plus "format" and "formatted_body" when there is an HTML body: the
// members that a message content and the new content of an edit share.
std::vector<json::Member> textContentMembers(MTextType msgtype, const std::string& body,
                                             const std::optional<std::string>& htmlBody) {
    std::vector<json::Member> members;
    members.reserve(4);
    members.push_back({std::string(msgtypeKey), toJson(msgtype)});
    members.push_back({std::string(bodyText), text(body)});
    // The two HTML keys go together or not at all. What counts is whether the optional is set: an
    // HTML body that is set but empty still writes both.
    if (htmlBody) {
        members.push_back({std::string(formatText), text(orgMatrixCustomHtmlText)});
        members.push_back({std::string(formattedBodyText), text(*htmlBody)});
    }
    return members;
}

// "m.new_content" and the replace relation "m.relates_to".
std::vector<json::Member> editMembers(const MessageEdit& edit) {
    json::Object newContent(textContentMembers(edit.messageEditMsgtype, edit.messageEditNewContentBody,
                                               edit.messageEditNewContentHtmlBody));
    // For an edit of event "$e" this gives {"event_id": "$e", "rel_type": "m.replace"}.
    json::Object relation({{std::string(eventIdText), corvane::toJson(edit.messageEditRelatedTo)},
                           {std::string(relTypeText), text(mReplaceText)}});
    std::vector<json::Member> members;
    members.reserve(2);
    members.push_back({std::string(mNewContentText), std::move(newContent)});
    members.push_back({std::string(mRelatesToText), std::move(relation)});
    return members;
}

}  // namespace

json::Value encodeMessageEdit(const MessageEdit& edit) { return json::Object(editMembers(edit)); }

json::Value toJson(const MessageEdit& edit) { return encodeMessageEdit(edit); }

json::Value encodeMessageEditList(const std::vector<MessageEdit>& edits) {
    return json::encodeList(edits, encodeMessageEdit);
}

void showsPrec(std::string& out, int prec, const MessageEdit& edit) {
    showRecord(out, prec, "MessageEdit", field("messageEditMsgtype", edit.messageEditMsgtype),
               field("messageEditNewContentBody", edit.messageEditNewContentBody),
               field("messageEditNewContentHtmlBody", edit.messageEditNewContentHtmlBody),
               field("messageEditRelatedTo", edit.messageEditRelatedTo));
}

namespace {

// A member of a message content: a value, or one of the content's texts, which the text form
// writes piece by piece.
using ContentMember = std::pair<std::string, std::variant<json::Value, const MessageText*>>;

// The members in the order they are given (not yet in key order).
std::vector<ContentMember> contentMembers(const MRoomMessageContent& content) {
    // The texts are stored as pointers into content, so content must outlive the returned members
    // and stay unchanged while they are in use.
    std::vector<ContentMember> members;
    members.reserve(5);
    members.emplace_back(std::string(msgtypeKey), toJson(content.mRoomMessageContentMsgtype));
    members.emplace_back(std::string(bodyText), &content.mRoomMessageContentBody);
    if (const auto& htmlBody = content.mRoomMessageContentHtmlBody) {
        members.emplace_back(std::string(formatText), text(orgMatrixCustomHtmlText));
        members.emplace_back(std::string(formattedBodyText), &*htmlBody);
    }
    // Both branches write "m.relates_to", so only one may run. That keeps the keys distinct, which
    // the sort in the text form relies on.
    if (const auto& edit = content.mRoomMessageContentMessageEdit) {
        // The edit's relation, never the reply relation: see the header.
        for (json::Member& member : editMembers(*edit)) members.emplace_back(std::move(member.key), std::move(member.value));
    } else if (const auto& reply = content.mRoomMessageContentMRelatesTo) {
        members.emplace_back(std::string(mRelatesToText),
                             json::Object({{std::string(mInReplyToText), encodeInReplyTo(*reply)}}));
    }
    return members;
}

}  // namespace

json::Value encodeMRoomMessageContent(const MRoomMessageContent& content) {
    std::vector<json::Member> members;
    for (ContentMember& member : contentMembers(content)) {
        // A ready value is moved out of the temporary list; a body is joined by str() into one
        // string, the copy that the text form does without.
        json::Value value = std::holds_alternative<json::Value>(member.second)
                                ? std::move(std::get<json::Value>(member.second))
                                : json::Value(std::get<const MessageText*>(member.second)->str());
        members.push_back({std::move(member.first), std::move(value)});
    }
    return json::Object(std::move(members));
}

std::string encodeMRoomMessageContentText(const MRoomMessageContent& content) {
    // The keys are distinct, so any sort gives the writer's order.
    std::vector<ContentMember> members = contentMembers(content);
    // The comparison is by bytes, with '.' before letters, so a full edit comes out as "body",
    // "format", "formatted_body", "m.new_content", "m.relates_to", "msgtype".
    std::sort(members.begin(), members.end(), [](const ContentMember& a, const ContentMember& b) { return a.first < b.first; });
    std::vector<std::string> keysAndValues;  // each key and, for a value, the value's text
    // Two braces and n - 1 commas make n + 1 characters: two members need 3. The list is never
    // empty, as "msgtype" and "body" are put in without condition.
    std::size_t size = 1 + members.size();   // the braces and the commas
    for (const ContentMember& member : members) {
        std::string part;
        json::encodeString(part, member.first);
        part += ':';
        // A value is encoded into the part at once. For a body only the encoded length is added
        // here, and the loop below writes the text itself straight into the output.
        if (const auto* value = std::get_if<json::Value>(&member.second)) json::encode(part, *value);
        else size += encodedMessageTextSize(*std::get<const MessageText*>(member.second));
        size += part.size();
        keysAndValues.push_back(std::move(part));
    }
    std::string out;
    // With the size counted beforehand, the output can grow without being moved. This rests on
    // encodedMessageTextSize agreeing with encodeMessageText; a difference would cost memory or a
    // reallocation but not change the text.
    out.reserve(size);
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        // Entry i belongs to members[i], so the members must not be reordered once the parts are
        // built. For a body the part ends in the colon, and its text follows next.
        out += keysAndValues[i];
        if (const auto* textValue = std::get_if<const MessageText*>(&members[i].second)) encodeMessageText(out, **textValue);
    }
    out += '}';
    return out;
}

json::Value toJson(const MRoomMessageContent& content) { return encodeMRoomMessageContent(content); }

json::Value encodeMRoomMessageContentList(const std::vector<MRoomMessageContent>& contents) {
    return json::encodeList(contents, encodeMRoomMessageContent);
}

void showsPrec(std::string& out, int prec, const MRoomMessageContent& content) {
    // Shows the record as it stands: with both a reply and an edit set, both appear here, though
    // the encoders write the edit's relation only.
    showRecord(out, prec, "MRoomMessageContent", field("mRoomMessageContentMsgtype", content.mRoomMessageContentMsgtype),
               field("mRoomMessageContentBody", content.mRoomMessageContentBody),
               field("mRoomMessageContentHtmlBody", content.mRoomMessageContentHtmlBody),
               field("mRoomMessageContentMRelatesTo", content.mRoomMessageContentMRelatesTo),
               field("mRoomMessageContentMessageEdit", content.mRoomMessageContentMessageEdit));
}

BuiltMessageContent buildMRoomMessageContent(MessageText body, std::optional<MessageText> htmlBody,
                                             std::optional<EventId> replyTo, std::optional<MessageEdit> edit) {
    // True only when both are given. It is returned beside the content, so the caller can tell
    // that the reply was left out; a reply without an edit keeps its relation.
    const bool dropReply = edit.has_value() && replyTo.has_value();
    std::optional<InReplyTo> relation;
    if (replyTo && !dropReply) relation = InReplyTo{std::move(*replyTo)};
    return BuiltMessageContent{
        MRoomMessageContent{MTextType{}, std::move(body), std::move(htmlBody), std::move(relation), std::move(edit)},
        dropReply,
    };
}

}  // namespace corvane::matrixapi
