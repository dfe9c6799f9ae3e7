#include "Corvane/SendMessageCommand.h"

#include "Corvane/App.h"
#include "Corvane/Show.h"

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

}  // namespace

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

}  // namespace corvane::app
