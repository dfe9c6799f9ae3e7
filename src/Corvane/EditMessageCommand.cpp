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
// from a file ("Reading new " + readWhat + " body…").
std::string readEditBody(const options::EditMessageOptions& options, const options::BodySource& source,
                         const std::string& what, const std::string& readWhat) {
    return readTextOrFile(
        source, [&] { return "New " + what + " body" + aboutMessage(options) + " was provided as an option argument"; },
        [&](const std::string& path) {
            return "Reading new " + readWhat + " body" + aboutMessage(options) + " from " + show(path) + " file…";
        });
}

}  // namespace

std::string readNewMessageBody(const options::EditMessageOptions& options) {
    return readEditBody(options, options.editMessageOptionsMessage, "message", "message message");
}

std::optional<std::string> readNewHtmlMessageBody(const options::EditMessageOptions& options) {
    if (!options.editMessageOptionsHtmlMessage) return std::nullopt;
    return readEditBody(options, *options.editMessageOptionsHtmlMessage, "HTML-formatted message",
                        "HTML-formatted message");
}

std::string readCompatMessageBody(const options::EditMessageOptions& options, const std::string& newBody) {
    if (!options.editMessageOptionsMessageCompat) return "EDIT: " + newBody;
    return readEditBody(options, *options.editMessageOptionsMessageCompat, "old API-compatible message",
                        "old API-compatible message message");
}

std::optional<std::string> readCompatHtmlMessageBody(const options::EditMessageOptions& options,
                                                     const std::optional<std::string>& newHtmlBody) {
    if (!options.editMessageOptionsHtmlMessageCompat) {
        if (!newHtmlBody) return std::nullopt;
        return "<b>EDIT:</b> " + *newHtmlBody;
    }
    return readEditBody(options, *options.editMessageOptionsHtmlMessageCompat,
                        "old API-compatible HTML-formatted message", "old API-compatible HTML-formatted message");
}

void runEditMessageCommand(const options::EditMessageOptions& options) {
    logInfo(logModule, "Running edit message command…");
    const auth::Credentials credentials = readCredentialsFile(options.editMessageOptionsCredentialsFile);
    const std::string newBody = readNewMessageBody(options);
    const std::optional<std::string> newHtmlBody = readNewHtmlMessageBody(options);
    const std::string compatBody = readCompatMessageBody(options, newBody);
    const std::optional<std::string> compatHtmlBody = readCompatHtmlMessageBody(options, newHtmlBody);
    const std::optional<EventId> replyTo = logReplyTo(options.editMessageOptionsReplyTo);
    sendMessageOnce(credentials, options.editMessageOptionsTransactionId, options.editMessageOptionsRoomId, replyTo,
                    compatHtmlBody, compatBody,
                    bot::jobs::handlers::MessageEdit{options.editMessageOptionsMessageId, newBody, newHtmlBody});
}

}  // namespace corvane::app
