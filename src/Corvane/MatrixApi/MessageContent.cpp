#include "Corvane/MatrixApi/MessageContent.h"

#include "Corvane/Show.h"

#include <utility>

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

json::Value encodeMRoomMessageContent(const MRoomMessageContent& content) {
    std::vector<json::Member> members = textContentMembers(
        content.mRoomMessageContentMsgtype, content.mRoomMessageContentBody, content.mRoomMessageContentHtmlBody);
    if (const auto& edit = content.mRoomMessageContentMessageEdit) {
        // The edit's relation, never the reply relation: see the header.
        for (json::Member& member : editMembers(*edit)) members.push_back(std::move(member));
    } else if (const auto& reply = content.mRoomMessageContentMRelatesTo) {
        members.push_back(
            {std::string(mRelatesToText), json::Object({{std::string(mInReplyToText), encodeInReplyTo(*reply)}})});
    }
    return json::Object(std::move(members));
}

json::Value toJson(const MRoomMessageContent& content) { return encodeMRoomMessageContent(content); }

json::Value encodeMRoomMessageContentList(const std::vector<MRoomMessageContent>& contents) {
    return json::encodeList(contents, encodeMRoomMessageContent);
}

void showsPrec(std::string& out, int prec, const MRoomMessageContent& content) {
    showRecord(out, prec, "MRoomMessageContent", field("mRoomMessageContentMsgtype", content.mRoomMessageContentMsgtype),
               field("mRoomMessageContentBody", content.mRoomMessageContentBody),
               field("mRoomMessageContentHtmlBody", content.mRoomMessageContentHtmlBody),
               field("mRoomMessageContentMRelatesTo", content.mRoomMessageContentMRelatesTo),
               field("mRoomMessageContentMessageEdit", content.mRoomMessageContentMessageEdit));
}

BuiltMessageContent buildMRoomMessageContent(std::string body, std::optional<std::string> htmlBody,
                                             std::optional<EventId> replyTo, std::optional<MessageEdit> edit) {
    const bool dropReply = edit.has_value() && replyTo.has_value();
    std::optional<InReplyTo> relation;
    if (replyTo && !dropReply) relation = InReplyTo{std::move(*replyTo)};
    return BuiltMessageContent{
        MRoomMessageContent{MTextType{}, std::move(body), std::move(htmlBody), std::move(relation), std::move(edit)},
        dropReply,
    };
}

}  // namespace corvane::matrixapi
