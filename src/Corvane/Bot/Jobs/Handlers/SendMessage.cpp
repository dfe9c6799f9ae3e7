/*
 * Sends one text message, which may be a reply or an edit, and returns the homeserver's answer.
 * The content is built first, because only then is it known whether the reply target was kept; the
 * announcement and the warning depend on that. The request is then run, and the new event's ID is
 * logged from the response. Errors from the client call pass to the caller.
 */
#include "Corvane/Bot/Jobs/Handlers/SendMessage.h"

#include "Corvane/Bot/Jobs/Log.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

namespace corvane::bot::jobs::handlers {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.Jobs.Handlers.SendMessage";

// Converts the edit to the API's form, with its msgtype fixed to plain text.
matrixapi::MessageEdit apiEditOf(const MessageEdit& edit) {
    return matrixapi::MessageEdit{matrixapi::MTextType{}, edit.messageEditNewText, edit.messageEditNewHtml,
                                  edit.messageEditMessageId};
}

}  // namespace

void showsPrec(std::string& out, int prec, const MessageEdit& edit) {
    showRecord(out, prec, "MessageEdit", field("messageEditMessageId", edit.messageEditMessageId),
               field("messageEditNewText", edit.messageEditNewText),
               field("messageEditNewHtml", edit.messageEditNewHtml));
}

matrixapi::ClientCall<matrixapi::EventResponse> sendMessageClient(const auth::AuthorizationModifier& authorization,
                                                                  const RoomId& roomId,
                                                                  MRoomMessageTypeOneOfT eventType,
                                                                  const TransactionId& transactionId,
                                                                  const matrixapi::MRoomMessageContent& content) {
    // The transaction ID is the last path segment, so calling again with the same ID addresses the
    // same resource and the homeserver can treat it as a repeat. The room and transaction IDs go
    // through pathSegmentText because they become parts of the path.
    matrixapi::Request request = matrixapi::jsonTextRequest(
        "PUT",
        {"_matrix", "client", "v3", "rooms", pathSegmentText(roomId), "send", mEventTypeOneOfText(eventType),
         pathSegmentText(transactionId)},
        {}, matrixapi::encodeMRoomMessageContentText(content));
    // Authorization is applied to the finished request; 200 is the status expected with the answer
    // that parseEventResponse reads.
    return {auth::applyAuthorization(authorization, std::move(request)), 200, matrixapi::parseEventResponse};
}

void appendSendMessageAnnouncement(std::string& out, const std::optional<EventId>& replyTo, const MessageText& body,
                                   const RoomId& roomId) {
    // With a reply target and the body hi, the line reads: Sending message in reply to EventId
    // {...} "hi" to room "!r:hs"…. Without a target the middle part and its trailing blank are
    // left out.
    out += "Sending message ";
    if (replyTo) out += "in reply to " + show(*replyTo) + " ";
    showsPrec(out, 0, body);
    out += " to room " + show(roomIdToText(roomId)) + "…";
}

std::string sendMessageAnnouncement(const std::optional<EventId>& replyTo, const MessageText& body,
                                    const RoomId& roomId) {
    std::string out;
    appendSendMessageAnnouncement(out, replyTo, body, roomId);
    return out;
}

matrixapi::EventResponse handleSendMessage(const matrixapi::MatrixApiClient& client,
                                           const auth::AuthorizationModifier& authorization,
                                           const TransactionId& transactionId, const RoomId& roomId,
                                           const std::optional<EventId>& replyTo,
                                           const std::optional<MessageText>& htmlBody, const MessageText& body,
                                           const std::optional<MessageEdit>& edit) {
    // An absent edit must stay absent here, since a present one makes the message an edit and
    // drops its reply target.
    const matrixapi::BuiltMessageContent built = matrixapi::buildMRoomMessageContent(
        body, htmlBody, replyTo, edit ? std::optional(apiEditOf(*edit)) : std::nullopt);
    // The announcement names what is sent: a dropped reply target is not.
    logDebug(logModule, [&](std::string& out) {
        appendSendMessageAnnouncement(out, built.replyTargetDropped ? std::nullopt : replyTo, body, roomId);
    });
    // Both optionals are dereferenced below, which relies on the builder reporting a dropped
    // target only when a reply target and an edit were both given.
    if (built.replyTargetDropped) {
        logWarn(logModule, [&] {
            return "The reply target " + show(*replyTo) + " is ignored: an edit of " + show(edit->messageEditMessageId) +
                   " cannot also be a reply";
        });
    }
    const matrixapi::EventResponse response = matrixapi::matrixApiClientRunClient(
        client, sendMessageClient(authorization, roomId, MRoomMessageTypeOneOfT::MRoomMessageTypeOneOf(),
                                  transactionId, built.content));
    // Reached only when the call returned a response, so a failed attempt logs no event ID.
    logSentEventId(response.eventResponseEventId);
    return response;
}

}  // namespace corvane::bot::jobs::handlers
