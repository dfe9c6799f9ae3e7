#pragma once
// The `send-message` command: send one text message to a room, optionally with an HTML body and
// as a reply, once and without retries, and print the homeserver's answer with the transaction
// ID as one JSON line. runSendMessageCommand (declared in App.h) runs it over HTTPS; the input
// steps below are its own, in the order it runs them.

#include "Corvane/Auth.h"
#include "Corvane/Bot/Jobs/Handlers/SendMessage.h"
#include "Corvane/Options.h"
#include "Corvane/SharedTypes.h"

#include <chrono>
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

// The time-out that the message commands give the request handler: their client waits 45
// seconds for an answer.
inline constexpr EventsTimeout messageCommandsTimeout{Seconds{30}};

// How long the result line may take to be written into a socket that takes nothing: as long as
// the client waits for an answer, 45 seconds.
std::chrono::milliseconds messageCommandsWriteBound();

// The sending half of both message commands, once every input is settled: sends the message
// once and prints the homeserver's answer.
// - First checks that standard output is open for writing (requireWritableStdout).
// - Then checks that someone reads it: no pipe without a reader, no socket whose peer has closed
//   or that has none or that is shut for writing, no terminal that has hung up
//   (requireStdoutReader).
// - So a result that could never be printed fails before anything is sent, where a look can tell:
//   a TCP peer that has closed, a datagram peer gone or a full disk shows only when written.
// - A socket whose delivery nothing tells (UDP, multipath TCP...) is kept: the message is sent and
//   its line may be lost, as to a TCP peer that has closed.
// - Makes the client for the credentials' homeserver.
// - For an edit, then reads the edited event and refuses one that no edit may name
//   (requireEditableTarget), before a transaction ID is chosen.
// - The transaction ID is the given one, or a new one.
// - Sends the message once, without retries.
// - Then logs "Printing response and transaction ID to stdout…" (debug level).
// - Then prints the result line and logs "Success!".
// - Nothing is printed unless the homeserver accepted the message.
// - The result line is written within messageCommandsWriteBound where standard output is a
//   socket (writeAllWithin).
// - Every failure before the result line passes on unchanged, and so does a reader that left
//   while it was written (isReaderGone: EPIPE, ECONNRESET).
// - Any other failed write of the result line (the bound passed included) throws the same
//   FileError, errno kept, with
//   ": the message was sent as event " + the event ID (control characters escaped) +
//   ", but its result could not be printed; do not send it again" after its reason ("the edit"
//   for an edit).
void sendMessageOnce(const auth::Credentials& credentials, const std::optional<TransactionId>& givenTransactionId,
                     const RoomId& roomId, const std::optional<EventId>& replyTo,
                     const std::optional<std::string>& htmlBody, const std::string& body,
                     const std::optional<bot::jobs::handlers::MessageEdit>& edit);

}  // namespace corvane::app
