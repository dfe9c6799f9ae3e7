/*
 * Replaces the text of a message already sent, as one command run. Credentials and bodies are all
 * read before anything is sent, then go into a single sendMessageOnce call: the fallback bodies as
 * the ordinary content, which clients without support for edits display, and the new bodies inside
 * a MessageEdit. A fallback that was not given is derived from its new body, so the new bodies
 * must be read first. One StandardInputRole passes through all the reads.
 */
#include "Corvane/EditMessageCommand.h"

#include "Corvane/App.h"
#include "Corvane/SendMessageCommand.h"
#include "Corvane/Show.h"

namespace corvane::app {
namespace {

// " for the message " + the event's rendering + " in the room " + the quoted room.
std::string aboutMessage(const options::EditMessageOptions& options) {
    return " for the message " + show(options.editMessageOptionsMessageId) + " in the room " +
           quotedRoom(options.editMessageOptionsRoomId);
}

// readTextOrFile with the two messages of one body: given ("New " + what + " body…") or read
// from a file ("Reading new " + readWhat + " body…"), as role where it is standard input.
std::string readEditBody(const options::EditMessageOptions& options, const options::BodySource& source,
                         const std::string& what, const std::string& readWhat, StandardInputRole& input,
                         const std::string& role) {
    return readTextOrFile(
        source, [&] { return "New " + what + " body" + aboutMessage(options) + " was provided as an option argument"; },
        [&](const std::string& path) {
            return "Reading new " + readWhat + " body" + aboutMessage(options) + " from " + show(path) + " file…";
        },
        input, role);
}

}  // namespace

std::string readNewMessageBody(const options::EditMessageOptions& options, StandardInputRole& input) {
    return readEditBody(options, options.editMessageOptionsMessage, "message", "message message", input,
                        "the new message body");
}

std::optional<std::string> readNewHtmlMessageBody(const options::EditMessageOptions& options,
                                                  StandardInputRole& input) {
    // Without the option the edit carries no HTML body; none is made from the plain one.
    if (!options.editMessageOptionsHtmlMessage) return std::nullopt;
    return readEditBody(options, *options.editMessageOptionsHtmlMessage, "HTML-formatted message",
                        "HTML-formatted message", input, "the new HTML body");
}

std::string readCompatMessageBody(const options::EditMessageOptions& options, const std::string& newBody,
                                  StandardInputRole& input) {
    // The default reads no further input: a new body of "hello" gives the fallback "EDIT: hello".
    if (!options.editMessageOptionsMessageCompat) return "EDIT: " + newBody;
    return readEditBody(options, *options.editMessageOptionsMessageCompat, "old API-compatible message",
                        "old API-compatible message message", input, "the fallback body");
}

std::optional<std::string> readCompatHtmlMessageBody(const options::EditMessageOptions& options,
                                                     const std::optional<std::string>& newHtmlBody,
                                                     StandardInputRole& input) {
    // A fallback HTML body that was given is used even when there is no new HTML body. Otherwise
    // the new one gets a bold prefix, "<i>hi</i>" becoming "<b>EDIT:</b> <i>hi</i>", and with
    // neither the message has no HTML at all.
    if (!options.editMessageOptionsHtmlMessageCompat) {
        if (!newHtmlBody) return std::nullopt;
        return "<b>EDIT:</b> " + *newHtmlBody;
    }
    return readEditBody(options, *options.editMessageOptionsHtmlMessageCompat,
                        "old API-compatible HTML-formatted message", "old API-compatible HTML-formatted message",
                        input, "the fallback HTML body");
}

void runEditMessageCommand(const options::EditMessageOptions& options) {
    logInfo(logModule, "Running edit message command…");
    // Standard input serves one of these roles at most, so that none reads another's bytes.
    StandardInputRole input;
    const auth::Credentials credentials = readCredentialsFile(options.editMessageOptionsCredentialsFile, input);
    const std::string newBody = readNewMessageBody(options, input);
    const std::optional<std::string> newHtmlBody = readNewHtmlMessageBody(options, input);
    const std::string compatBody = readCompatMessageBody(options, newBody, input);
    const std::optional<std::string> compatHtmlBody = readCompatHtmlMessageBody(options, newHtmlBody, input);
    // The reply target is passed on although an edit is always present here; handleSendMessage
    // then leaves it out of the content and logs a warning.
    const std::optional<EventId> replyTo = logReplyTo(options.editMessageOptionsReplyTo);
    // The outer arguments take the HTML body before the plain one, while MessageEdit takes the
    // plain text first. For a new body "hi" without further options, the outer body is "EDIT: hi"
    // and the edit holds "hi".
    sendMessageOnce(credentials, options.editMessageOptionsTransactionId, options.editMessageOptionsRoomId, replyTo,
                    compatHtmlBody, compatBody,
                    bot::jobs::handlers::MessageEdit{options.editMessageOptionsMessageId, newBody, newHtmlBody});
}

}  // namespace corvane::app
