#pragma once
// The content of the text messages the bot sends: plain body, optional HTML body, optional reply
// relation and optional edit, with the exact JSON body of the send request. Unlike the records of
// the naming rule, these bodies are written by hand: their keys are fixed texts and an absent
// value is left out, never written as null.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Msgtype.h"
#include "Corvane/MatrixApi/Relations.h"
#include "Corvane/MessageText.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::matrixapi {

// Keys and values of message content, shared by its writers and readers.
inline constexpr std::string_view bodyText = "body";
inline constexpr std::string_view formatText = "format";
inline constexpr std::string_view orgMatrixCustomHtmlText = "org.matrix.custom.html";
inline constexpr std::string_view formattedBodyText = "formatted_body";
inline constexpr std::string_view mRelatesToText = "m.relates_to";
inline constexpr std::string_view mInReplyToText = "m.in_reply_to";
inline constexpr std::string_view mNewContentText = "m.new_content";
inline constexpr std::string_view relTypeText = "rel_type";
inline constexpr std::string_view mReplaceText = "m.replace";
inline constexpr std::string_view eventIdText = "event_id";

// The edit part of a message: the replacement content and the event it replaces. (The send
// routine's edit request, of the same name, lives with the jobs.)
struct MessageEdit {
    MTextType messageEditMsgtype;
    std::string messageEditNewContentBody;
    std::optional<std::string> messageEditNewContentHtmlBody;
    EventId messageEditRelatedTo;
    friend bool operator==(const MessageEdit&, const MessageEdit&) = default;
};

// {"m.new_content": {"body", ["format", "formatted_body",] "msgtype"},
//  "m.relates_to": {"event_id", "rel_type": "m.replace"}}; never fails.
json::Value encodeMessageEdit(const MessageEdit& edit);
json::Value toJson(const MessageEdit& edit);
json::Value encodeMessageEditList(const std::vector<MessageEdit>& edits);

// "MessageEdit {messageEditMsgtype = MTextType, messageEditNewContentBody = ..., ...}".
void showsPrec(std::string& out, int prec, const MessageEdit& edit);

struct MRoomMessageContent {
    MTextType mRoomMessageContentMsgtype;
    MessageText mRoomMessageContentBody;  // with an edit: the fallback for clients without edits
    std::optional<MessageText> mRoomMessageContentHtmlBody;
    std::optional<InReplyTo> mRoomMessageContentMRelatesTo;
    std::optional<MessageEdit> mRoomMessageContentMessageEdit;
    friend bool operator==(const MRoomMessageContent&, const MRoomMessageContent&) = default;
};

// "body" and "msgtype" always; "format" and "formatted_body" with an HTML body; with an edit, the
// edit's "m.new_content" and its replace relation as "m.relates_to"; without one, a reply
// relation as "m.relates_to": {"m.in_reply_to": {"event_id": ...}}. An edit always keeps its
// replace relation: a content holding both an edit and a reply relation is sent as the edit
// alone, since a homeserver would otherwise store a new reply and leave the message unchanged.
// Never fails.
json::Value encodeMRoomMessageContent(const MRoomMessageContent& content);
json::Value toJson(const MRoomMessageContent& content);
// The same content's compact JSON text, json::encode of encodeMRoomMessageContent byte for byte,
// written straight from the texts' pieces into a text of exactly its size: the send path's form,
// which holds no value tree and no joined copy of a body.
std::string encodeMRoomMessageContentText(const MRoomMessageContent& content);
json::Value encodeMRoomMessageContentList(const std::vector<MRoomMessageContent>& contents);

// "MRoomMessageContent {mRoomMessageContentMsgtype = MTextType, ...}", the relation and the edit
// in parentheses after "Just ".
void showsPrec(std::string& out, int prec, const MRoomMessageContent& content);

// A text message's content as the send routine builds it.
struct BuiltMessageContent {
    MRoomMessageContent content;
    // True when a reply target was given beside an edit and left out: an edit cannot be a
    // reply as well. The caller warns about it.
    bool replyTargetDropped = false;
};

// The content with msgtype "m.text", the body and HTML body as given, the reply relation to
// replyTo (unless an edit is given) and the edit. Never fails.
BuiltMessageContent buildMRoomMessageContent(MessageText body, std::optional<MessageText> htmlBody,
                                             std::optional<EventId> replyTo, std::optional<MessageEdit> edit);

}  // namespace corvane::matrixapi
