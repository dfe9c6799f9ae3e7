#include "Corvane/SendMessageCommand.h"

#include "Corvane/App.h"
#include "Corvane/Bot.h"
#include "Corvane/EditTarget.h"
#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/SendMessageResponse.h"
#include "Corvane/Show.h"

#include <chrono>

namespace corvane::app {
namespace {

// readTextOrFile with the two messages of one body: given (what + " to send to…") or read from
// a file ("Reading " + readWhat + " to send to…").
std::string readSendBody(const options::SendMessageOptions& options, const options::BodySource& source,
                         const std::string& what, const std::string& readWhat) {
    const std::string room = quotedRoom(options.sendMessageOptionsRoomId);
    return readTextOrFile(
        source, [&] { return what + " to send to " + room + " room was provided as an option argument"; },
        [&](const std::string& path) {
            return "Reading " + readWhat + " to send to " + room + " room from " + show(path) + " file…";
        });
}

// printSendMessageResponse for a message that has gone out, within the command's own time-out: a
// failed write other than a reader that left also says that it was sent, and as which event, so
// that the caller does not send it again.
void printSentResult(const TransactionId& transactionId, const matrixapi::EventResponse& response, bool isEdit) {
    try {
        printSendMessageResponse(transactionId, response, writeBoundFromNow(messageCommandsWriteBound()));
    } catch (const FileError& failure) {
        // A reader that left (a broken pipe, a TCP reset) is done with the result, and runMain ends
        // such a run quietly.
        if (isReaderGone(failure.errorNumber())) throw;
        throw FileError(failure, std::string(": the ") + (isEdit ? "edit" : "message") + " was sent as event " +
                                     escapeControlCharacters(response.eventResponseEventId.unEventId) +
                                     ", but its result could not be printed; do not send it again");
    }
}

}  // namespace

std::chrono::milliseconds messageCommandsWriteBound() {
    return std::chrono::seconds(bot::requestHandlerTimeout(messageCommandsTimeout).unSeconds);
}

std::string readMessageText(const options::SendMessageOptions& options) {
    return readSendBody(options, options.sendMessageOptionsMessage, "Message", "message");
}

std::optional<std::string> readHtmlMessage(const options::SendMessageOptions& options) {
    if (!options.sendMessageOptionsHtmlMessage) return std::nullopt;
    return readSendBody(options, *options.sendMessageOptionsHtmlMessage, "HTML-formatted message",
                        "HTML-formatted message");
}

std::optional<EventId> logReplyTo(const std::optional<EventId>& replyTo) {
    if (replyTo) logDebug(logModule, [&] { return "Replying to " + show(*replyTo); });
    return replyTo;
}

void sendMessageOnce(const auth::Credentials& credentials, const std::optional<TransactionId>& givenTransactionId,
                     const RoomId& roomId, const std::optional<EventId>& replyTo,
                     const std::optional<std::string>& htmlBody, const std::string& body,
                     const std::optional<bot::jobs::handlers::MessageEdit>& edit) {
    // A message sent and then not printed looks failed, and a caller that tries again posts it twice.
    requireWritableStdout();
    requireStdoutReader();
    bot::makeRequestHandler(credentials, messageCommandsTimeout,
                            [&](const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
                                if (edit) requireEditableTarget(client, authorization, roomId, edit->messageEditMessageId);
                                const TransactionId transactionId = chooseTransactionId(givenTransactionId);
                                const matrixapi::EventResponse response = bot::jobs::handlers::handleSendMessage(
                                    client, authorization, transactionId, roomId, replyTo, htmlBody, body, edit);
                                logDebug(logModule, "Printing response and transaction ID to stdout…");
                                printSentResult(transactionId, response, edit.has_value());
                                logInfo(logModule, "Success!");
                            });
}

void runSendMessageCommand(const options::SendMessageOptions& options) {
    logInfo(logModule, "Running send message command…");
    const auth::Credentials credentials = readCredentialsFile(options.sendMessageOptionsCredentialsFile);
    const std::string body = readMessageText(options);
    const std::optional<std::string> htmlBody = readHtmlMessage(options);
    const std::optional<EventId> replyTo = logReplyTo(options.sendMessageOptionsReplyTo);
    sendMessageOnce(credentials, options.sendMessageOptionsTransactionId, options.sendMessageOptionsRoomId, replyTo,
                    htmlBody, body, std::nullopt);
}

}  // namespace corvane::app
