#pragma once
// Sending one text message to a room, or an edit of an earlier one: the one request
// PUT /_matrix/client/v3/rooms/{roomId}/send/m.room.message/{txnId}. The jobs consumer sends
// every message job through handleSendMessage (under its retry wrapper); the send-message and
// edit-message commands call it once each.

#include "Corvane/Auth.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/EventResponse.h"
#include "Corvane/MatrixApi/MessageContent.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"
#include "Corvane/MessageText.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>

namespace corvane::bot::jobs::handlers {

// What an edit replaces: the edited event and its new bodies. (The API model's record of the
// same name is the edit part of the sent content, built from this one.)
struct MessageEdit {
    EventId messageEditMessageId;
    std::string messageEditNewText;
    std::optional<std::string> messageEditNewHtml;
    friend bool operator==(const MessageEdit&, const MessageEdit&) = default;
};

// "MessageEdit {messageEditMessageId = EventId {…}, messageEditNewText = \"…\",
// messageEditNewHtml = Nothing}".
void showsPrec(std::string& out, int prec, const MessageEdit& edit);

using MRoomMessageTypeOneOfT = matrixapi::MEventTypeOneOf<matrixapi::MEventType::MRoomMessageType>;

// The room-send endpoint for room messages: PUT with the room, the event type and the
// transaction as percent-encoded path segments, the authorisation applied, the content's
// compact JSON as body (encodeMRoomMessageContentText); success is 200 with an EventResponse.
// Throws std::invalid_argument when the access token cannot go into a header.
matrixapi::ClientCall<matrixapi::EventResponse> sendMessageClient(const auth::AuthorizationModifier& authorization,
                                                                  const RoomId& roomId,
                                                                  MRoomMessageTypeOneOfT eventType,
                                                                  const TransactionId& transactionId,
                                                                  const matrixapi::MRoomMessageContent& content);

// The announce line: "Sending message " + ["in reply to " + the EventId rendering + " "] + the
// quoted body + " to room " + the quoted room text + "…".
std::string sendMessageAnnouncement(const std::optional<EventId>& replyTo, const MessageText& body,
                                    const RoomId& roomId);
// The same appended to out, the body written piece by piece.
void appendSendMessageAnnouncement(std::string& out, const std::optional<EventId>& replyTo, const MessageText& body,
                                   const RoomId& roomId);

// Builds the message content (msgtype "m.text", the body and HTML body as given, the reply
// relation, the edit), announces it at debug level (rendered into its line, never joined), sends
// it once through the client's body-showing runner, logs the new event's ID and gives the
// answer. A reply target given beside an edit is left out, of the content and of the
// announcement, and a warning follows the announcement: an edit cannot also be a reply. Catches
// nothing: every ClientError
// (no connection, time-out, a status other than 200, an answer that does not decode) and
// Cancelled pass to the caller.
matrixapi::EventResponse handleSendMessage(const matrixapi::MatrixApiClient& client,
                                           const auth::AuthorizationModifier& authorization,
                                           const TransactionId& transactionId, const RoomId& roomId,
                                           const std::optional<EventId>& replyTo,
                                           const std::optional<MessageText>& htmlBody, const MessageText& body,
                                           const std::optional<MessageEdit>& edit);

}  // namespace corvane::bot::jobs::handlers
