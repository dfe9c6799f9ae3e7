#pragma once
// The `send-message` command: send one text message to a room, optionally with an HTML body and
// as a reply, once and without retries, and print the homeserver's answer with the transaction
// ID as one JSON line. runSendMessageCommand (declared in App.h) runs it over HTTPS; the input
// steps below are its own, in the order it runs them.

#include "Corvane/Options.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>

namespace corvane::app {

// The plain body: the --message text, or the whole --message-file (default "/dev/stdin").
// Throws FileError.
std::string readMessageText(const options::SendMessageOptions& options);

// The HTML body: absent without an HTML option (nothing logged, nothing read); otherwise the
// text or the whole file, present even when empty. Throws FileError.
std::optional<std::string> readHtmlMessage(const options::SendMessageOptions& options);

// The event replied to, unchanged; logs "Replying to " + its rendering when there is one.
std::optional<EventId> logReplyTo(const std::optional<EventId>& replyTo);

}  // namespace corvane::app
