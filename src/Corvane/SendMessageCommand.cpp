#include "Corvane/SendMessageCommand.h"

#include "Corvane/App.h"
#include "Corvane/Bot.h"
#include "Corvane/EditTarget.h"
#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Delivery.h"
#include "Corvane/MatrixApi/CurlTransport.h"
#include "Corvane/SendMessageResponse.h"
#include "Corvane/Show.h"

#include <chrono>
#include <utility>

namespace corvane::app {
namespace {

// readTextOrFile with the two messages of one body: given (what + " to send to…") or read from
// a file ("Reading " + readWhat + " to send to…"), as role where it is standard input.
std::string readSendBody(const options::SendMessageOptions& options, const options::BodySource& source,
                         const std::string& what, const std::string& readWhat, StandardInputRole& input,
                         const std::string& role) {
    const std::string room = quotedRoom(options.sendMessageOptionsRoomId);
    return readTextOrFile(
        source, [&] { return what + " to send to " + room + " room was provided as an option argument"; },
        [&](const std::string& path) {
            return "Reading " + readWhat + " to send to " + room + " room from " + show(path) + " file…";
        },
        input, role);
}

// What went out: "the message", or "the edit".
std::string sentThing(bool isEdit) { return isEdit ? "the edit" : "the message"; }

// The words after a send whose outcome is not known.
std::string mayHaveBeenSent(const TransactionId& transactionId, bool isEdit) {
    return ": " + sentThing(isEdit) + " may have been sent; run again with --transaction-id " +
           uuidToText(transactionId.unTransactionId) + " to send it at most once";
}

// ": the message was sent as event " + its ID, control characters escaped.
std::string sentAsEvent(const matrixapi::EventResponse& response, bool isEdit) {
    return ": " + sentThing(isEdit) + " was sent as event " +
           escapeControlCharacters(response.eventResponseEventId.unEventId);
}

// The words after a sent message whose result line was not written, or only in part (progress).
std::string sentButNotPrinted(const matrixapi::EventResponse& response, bool isEdit,
                              const WriteProgress& progress = {}) {
    const std::string printed = progress.written == 0
                                    ? "its result could not be printed"
                                    : "only " + std::to_string(progress.written) + " of " +
                                          std::to_string(progress.size) + " bytes of its result line were printed";
    return sentAsEvent(response, isEdit) + ", but " + printed + "; do not send it again";
}

// The words of a signal once the result line's write has begun: a pipe may hold every byte before
// the write returns, or only part of a long line.
std::string sentAndMayHaveBeenPrinted(const matrixapi::EventResponse& response, bool isEdit) {
    return sentAsEvent(response, isEdit) +
           ", and its result may have been printed, whole or in part; do not send it again";
}

// printSendMessageResponse for a message that has gone out, within writeBound: a failed write
// also says that it was sent, and as which event, so that the caller does not send it again. A
// reader that left (a broken pipe, a TCP reset) is done with the result: the run has succeeded,
// and only a warning says so; false then.
bool printSentResult(const TransactionId& transactionId, const matrixapi::EventResponse& response, bool isEdit,
                     std::chrono::milliseconds writeBound) {
    WriteProgress progress;
    try {
        printSendMessageResponse(transactionId, response, writeBoundFromNow(writeBound), progress);
        return true;
    } catch (const FileError& failure) {
        if (!isReaderGone(failure.errorNumber()))
            throw FileError(failure, sentButNotPrinted(response, isEdit, progress));
        logWarn(logModule, "The result line could not be written, as its reader left (" + std::string(failure.what()) +
                               ")" + sentAsEvent(response, isEdit));
        return false;
    }
}

// handleSendMessage; a failure after which the message may be in the room all the same also says
// so, with the transaction ID that makes a second run send it at most once.
matrixapi::EventResponse sendTellingOutcome(const matrixapi::MatrixApiClient& client,
                                            const auth::AuthorizationModifier& authorization,
                                            const TransactionId& transactionId, const RoomId& roomId,
                                            const std::optional<EventId>& replyTo,
                                            const std::optional<std::string>& htmlBody, const std::string& body,
                                            const std::optional<bot::jobs::handlers::MessageEdit>& edit) {
    try {
        return bot::jobs::handlers::handleSendMessage(client, authorization, transactionId, roomId, replyTo, htmlBody,
                                                      body, edit);
    } catch (const matrixapi::ClientError& failure) {
        if (!failure.requestMayHaveActed()) throw;
        throw matrixapi::ClientError(failure, mayHaveBeenSent(transactionId, edit.has_value()));
    }
}

}  // namespace

SendOutcomeWatch::SendOutcomeWatch()
    : watcher_([this](int signalNumber) {
          const std::lock_guard lock(mutex_);
          const bool unsent = onceSent_ && !matrixapi::requestWentOutElseHold();
          endBySignalSaying(signalNumber, unsent ? std::string() : words_);
      }) {}

void SendOutcomeWatch::say(std::string words) {
    const std::lock_guard lock(mutex_);
    words_ = std::move(words);
    onceSent_ = false;
}

void SendOutcomeWatch::sayOnceSent(std::string words) {
    const std::lock_guard lock(mutex_);
    words_ = std::move(words);
    // Only the request sent from now on counts: an edit's read has gone out before it.
    matrixapi::forgetLastRequest();
    onceSent_ = true;
}

std::chrono::milliseconds messageCommandsWriteBound() {
    return std::chrono::seconds(bot::requestHandlerTimeout(messageCommandsTimeout).unSeconds);
}

std::string readMessageText(const options::SendMessageOptions& options, StandardInputRole& input) {
    return readSendBody(options, options.sendMessageOptionsMessage, "Message", "message", input, "the message body");
}

std::optional<std::string> readHtmlMessage(const options::SendMessageOptions& options, StandardInputRole& input) {
    if (!options.sendMessageOptionsHtmlMessage) return std::nullopt;
    return readSendBody(options, *options.sendMessageOptionsHtmlMessage, "HTML-formatted message",
                        "HTML-formatted message", input, "the HTML body");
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
    SendOutcomeWatch watch;
    bot::makeRequestHandler(credentials, messageCommandsTimeout,
                            [&](const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
                                sendMessageThrough(client, authorization, givenTransactionId, roomId, replyTo, htmlBody,
                                                   body, edit, &watch);
                            });
}

void sendMessageThrough(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                        const std::optional<TransactionId>& givenTransactionId, const RoomId& roomId,
                        const std::optional<EventId>& replyTo, const std::optional<std::string>& htmlBody,
                        const std::string& body, const std::optional<bot::jobs::handlers::MessageEdit>& edit,
                        SendOutcomeWatch* watch, std::chrono::milliseconds writeBound) {
    const auto say = [watch](std::string words) {
        if (watch != nullptr) watch->say(std::move(words));
    };
    if (edit) requireEditableTarget(client, authorization, roomId, edit->messageEditMessageId);
    const TransactionId transactionId = chooseTransactionId(givenTransactionId);
    if (watch != nullptr) watch->sayOnceSent(mayHaveBeenSent(transactionId, edit.has_value()));
    const matrixapi::EventResponse response =
        sendTellingOutcome(client, authorization, transactionId, roomId, replyTo, htmlBody, body, edit);
    say(sentButNotPrinted(response, edit.has_value()));
    logDebug(logModule, "Printing response and transaction ID to stdout…");
    say(sentAndMayHaveBeenPrinted(response, edit.has_value()));
    const bool printed = printSentResult(transactionId, response, edit.has_value(), writeBound);
    say("");
    if (printed) logInfo(logModule, "Success!");
}

void runSendMessageCommand(const options::SendMessageOptions& options) {
    logInfo(logModule, "Running send message command…");
    // Standard input serves one of these roles at most, so that none reads another's bytes.
    StandardInputRole input;
    const auth::Credentials credentials = readCredentialsFile(options.sendMessageOptionsCredentialsFile, input);
    const std::string body = readMessageText(options, input);
    const std::optional<std::string> htmlBody = readHtmlMessage(options, input);
    const std::optional<EventId> replyTo = logReplyTo(options.sendMessageOptionsReplyTo);
    sendMessageOnce(credentials, options.sendMessageOptionsTransactionId, options.sendMessageOptionsRoomId, replyTo,
                    htmlBody, body, std::nullopt);
}

}  // namespace corvane::app
