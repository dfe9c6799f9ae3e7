#pragma once
// The `send-message` command: send one text message to a room, optionally with an HTML body and
// as a reply, once and without retries, and print the homeserver's answer with the transaction
// ID as one JSON line. runSendMessageCommand (declared in App.h) runs it over HTTPS; the input
// steps below are its own, in the order it runs them.

#include "Corvane/Auth.h"
#include "Corvane/Bot/Jobs/Handlers/SendMessage.h"
#include "Corvane/Files.h"
#include "Corvane/InterruptWatch.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/Options.h"
#include "Corvane/SharedTypes.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::app {

// The plain body: the --message text, or the whole --message-file (default "/dev/stdin"), which
// takes standard input as "the message body" where it leads there (input: StandardInputRole).
// Throws FileError.
std::string readMessageText(const options::SendMessageOptions& options, StandardInputRole& input);

// The HTML body: absent without an HTML option (nothing logged, nothing read); otherwise the
// text or the whole file ("the HTML body" for input), present even when empty. Throws FileError.
std::optional<std::string> readHtmlMessage(const options::SendMessageOptions& options, StandardInputRole& input);

// The event replied to, unchanged; logs "Replying to " + its rendering when there is one.
std::optional<EventId> logReplyTo(const std::optional<EventId>& replyTo);

// The time-out that the message commands give the request handler: their client waits 45
// seconds for an answer.
inline constexpr EventsTimeout messageCommandsTimeout{Seconds{30}};

// How long the result line may take to be written into a socket that takes nothing: as long as
// the client waits for an answer, 45 seconds.
std::chrono::milliseconds messageCommandsWriteBound();

// The termination signals watched while a message command sends its message (SignalWatcher): a
// signal ends the process by that signal at once, from the watch's thread.
// - Where say has given words, the last line is first "<program>: stopped by SIGTERM" + those
//   words (endBySignalSaying).
// - Where sayOnceSent has, only once a request sent after it has gone out (requestWentOutElseHold,
//   in MatrixApi/CurlTransport.h): before that (the name look-up, the connection, the TLS
//   handshake; an edit's read does not count) nothing was sent, and nothing is said.
// - Where neither has given any, or "" since, nothing is said.
// - The words are taken under a lock that say holds only to store them, so a signal never waits
//   on a step of the command.
class SendOutcomeWatch {
public:
    SendOutcomeWatch();
    // The words for a signal from now on: "" for none, or ": " and what is said.
    void say(std::string words);
    // The same, said only once a request sent from now on has gone out.
    void sayOnceSent(std::string words);

private:
    std::mutex mutex_;
    std::string words_;
    bool onceSent_ = false;
    SignalWatcher watcher_;  // last: it ends before what it reads goes away
};

// The sending half of both message commands, once every input is settled: sends the message
// once and prints the homeserver's answer.
// - First checks that standard output is open for writing (requireWritableStdout).
// - Then checks that someone reads it: no pipe without a reader, no socket whose peer has closed
//   or that has none, no stream socket shut for writing (a Unix one also by its peer's shutdown of
//   reading), no terminal that has hung up (requireStdoutReader).
// - So a result that could never be printed fails before anything is sent, where a look can tell:
//   a TCP peer that has closed, a datagram peer gone, a Unix datagram or seqpacket socket shut for
//   writing or a full disk shows only when written.
// - A socket whose delivery nothing tells (UDP, multipath TCP...) is kept: the message is sent and
//   its line may be lost, as to a TCP peer that has closed.
//
// - Makes the client for the credentials' homeserver, whose connection an edit's read and the
//   edit share; then goes on as sendMessageThrough, with the termination signals watched
//   (SendOutcomeWatch).
void sendMessageOnce(const auth::Credentials& credentials, const std::optional<TransactionId>& givenTransactionId,
                     const RoomId& roomId, const std::optional<EventId>& replyTo,
                     const std::optional<std::string>& htmlBody, const std::string& body,
                     const std::optional<bot::jobs::handlers::MessageEdit>& edit);

// sendMessageOnce from the made client on (tests give one with a short time-out).
// - For an edit, first reads the edited event and refuses one that no edit may name
//   (requireEditableTarget), before a transaction ID is chosen.
// - The transaction ID is the given one, or a new one.
// - Sends the message once, without retries.
// - Then logs "Printing response and transaction ID to stdout…" (debug level).
// - Then prints the result line and logs "Success!".
// - Nothing is printed unless the homeserver accepted the message.
// - The result line is written within writeBound where standard output is a socket
//   (writeAllWithin); tests give a short one.
//
// - A failed send whose request may have been acted on (ClientError::requestMayHaveActed: no
//   answer within the time-out, a connection broken after the request was written, a 5xx, an answer
//   without an event ID or not understood) throws the same ClientError with ": the message may
//   have been sent; run again with --transaction-id " + the transaction ID + " to send it at most
//   once" after its text ("the edit" for an edit).
// - A send refused with a 4xx and an "errcode" passes on unchanged, and so does one that went
//   nowhere (RequestReach::notSent: no such host, no connection, a certificate not trusted; for
//   an edit, also on the connection made for its read's kept one that had died), and every
//   failure of an edit's read.
// - Every other failure before the result line passes on unchanged.
//
// - A reader that left while the result line was written (isReaderGone: EPIPE, ECONNRESET) is
//   done with it, and the run has succeeded: the warning "The result line could not be written,
//   as its reader left (" + the failure + "): the message was sent as event " + the event ID
//   (control characters escaped; "the edit" for an edit), and no "Success!".
// - Any other failed write of the result line (the bound passed included) throws the same
//   FileError, errno kept, with
//   ": the message was sent as event " + the event ID (control characters escaped) +
//   ", but its result could not be printed; do not send it again" after its reason ("the edit"
//   for an edit); where part of the line went out (a file-size limit, a disk that filled), "but
//   only 40 of 117 bytes of its result line were printed" in place of "but its result could not
//   be printed".
//
// - A termination signal, where watch is given, says the same words after "stopped by SIGTERM":
//   from the moment the message's request goes out until its answer, those of a send that may
//   have been acted on; from the answer until the result line's write begins, those of a failed
//   result line. Once the write has begun (a pipe may hold every byte before it returns), it says
//   ": the message was sent as event " + the event ID + ", and its result may have been printed,
//   whole or in part; do not send it again" ("the edit" for an edit). Before the request goes out
//   (an edit's read, the send's connection), and after the line, it says nothing.
void sendMessageThrough(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                        const std::optional<TransactionId>& givenTransactionId, const RoomId& roomId,
                        const std::optional<EventId>& replyTo, const std::optional<std::string>& htmlBody,
                        const std::string& body, const std::optional<bot::jobs::handlers::MessageEdit>& edit,
                        SendOutcomeWatch* watch,
                        std::chrono::milliseconds writeBound = messageCommandsWriteBound());

}  // namespace corvane::app
