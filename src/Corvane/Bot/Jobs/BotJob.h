#pragma once
// One unit of outgoing work of the bot daemon: leave one reaction on an event, or send one text
// message to a room. The event handlers make jobs and put them on the jobs queue; the consumer
// takes them off one at a time and sends them. A job carries its own transaction ID, so a
// retried send repeats the very same request.

#include "Corvane/MessageText.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <variant>

namespace corvane::bot::jobs {

// Leave reaction key botJobSendReactionKey on event botJobSendReactionEventId.
struct BotJobSendReaction {
    TransactionId botJobSendReactionTransactionId;
    RoomId botJobSendReactionRoomId;
    EventId botJobSendReactionEventId;
    std::string botJobSendReactionKey;  // sent unchanged; may be empty
    friend bool operator==(const BotJobSendReaction&, const BotJobSendReaction&) = default;
};

// Send a text message: plain body, optional HTML body, optionally as a reply.
struct BotJobSendMessage {
    TransactionId botJobSendMessageTransactionId;
    RoomId botJobSendMessageRoomId;
    std::optional<EventId> botJobSendMessageReplyTo;
    std::optional<MessageText> botJobSendMessageHtmlBody;  // shared, never copied: a reply may be long
    MessageText botJobSendMessageBody;
    friend bool operator==(const BotJobSendMessage&, const BotJobSendMessage&) = default;
};

using BotJob = std::variant<BotJobSendReaction, BotJobSendMessage>;

// Positional renderings, as the consumer logs them:
//   BotJobSendReaction (TransactionId {...}) (LocatedRoomId "r" (HomeServer {...})) (EventId {...}) "key"
//   BotJobSendMessage (TransactionId {...}) (ServerlessRoomId "r") (Just (EventId {...})) Nothing "body"
// in parentheses at precedence 11 or more. Never fail.
void showsPrec(std::string& out, int prec, const BotJobSendReaction& job);
void showsPrec(std::string& out, int prec, const BotJobSendMessage& job);
void showsPrec(std::string& out, int prec, const BotJob& job);
std::string showBotJob(const BotJob& job);

}  // namespace corvane::bot::jobs
