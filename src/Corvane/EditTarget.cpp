/*
 * Decides whether an event may be the target of an edit, by fetching it and judging its type and
 * content. requireEditableTarget runs the call that fetchEventClient describes, hands the decoded
 * event to editRefusal, and turns a reason into a UserError. Returning normally is the only sign
 * of approval, so it has to run before the edit is sent.
 */
#include "Corvane/EditTarget.h"

#include "Corvane/App.h"
#include "Corvane/Errors.h"
#include "Corvane/MatrixApi/MessageContent.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"
#include "Corvane/Show.h"

namespace corvane::app {

matrixapi::ClientCall<matrixapi::ClientEventDraft> fetchEventClient(const auth::AuthorizationModifier& authorization,
                                                                     const RoomId& roomId, const EventId& eventId) {
    matrixapi::Request request = matrixapi::jsonRequest(
        "GET", {"_matrix", "client", "v3", "rooms", pathSegmentText(roomId), "event", eventId.unEventId});
    // Nothing is sent here: the call pairs the authorised request with the one status taken as
    // success and the decoder for its body.
    return {auth::applyAuthorization(authorization, std::move(request)), 200, matrixapi::parseClientEventDraft};
}

namespace {

// The event that an edit's content replaces ("m.relates_to"'s "event_id"), where it is text.
const std::string* replacedEventIdOf(const json::Object& content) {
    // Each step passes null on, so a missing member or one of the wrong JSON type ends as null,
    // not as an exception. The result points into content and must not outlive it.
    const json::Value* relation = content.find(matrixapi::mRelatesToText);
    const json::Object* relationObject = relation ? relation->asObject() : nullptr;
    const json::Value* eventId = relationObject ? relationObject->find(matrixapi::eventIdText) : nullptr;
    return eventId ? eventId->asString() : nullptr;
}

}  // namespace

std::optional<std::string> editRefusal(const matrixapi::ClientEventDraft& event) {
    // The type is tested first, so an "m.room.name" event is refused for its type before its state
    // key is looked at.
    if (event.clientEventGenericType != matrixapi::mEventTypeText(matrixapi::MEventType::MRoomMessageType))
        return "it is a " + show(event.clientEventGenericType) + " event, not a message";
    const std::optional<matrixapi::PassedOverRoomMessage> passedOver = matrixapi::passedOverRoomMessageOf(event);
    if (!passedOver) return std::nullopt;
    switch (*passedOver) {
        case matrixapi::PassedOverRoomMessage::StateEvent: return "it is a state event, not a message";
        case matrixapi::PassedOverRoomMessage::Redacted: return "it was deleted";
        // Leaves the switch because this reason depends on the content, read below.
        case matrixapi::PassedOverRoomMessage::Edit: break;
    }
    const std::string* original = replacedEventIdOf(event.clientEventGenericContent);
    if (!original) return "it is an edit itself, of no message it names";
    return "it is an edit itself; give the original's ID " + show(*original);
}

void requireEditableTarget(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                           const RoomId& roomId, const EventId& eventId) {
    logDebug(logModule, [&] {
        return "Reading the message " + show(eventId) + " in the room " + quotedRoom(roomId) + " to edit…";
    });
    // A failed fetch throws here, so editRefusal judges only an event that was received and
    // decoded.
    const matrixapi::ClientEventDraft event =
        matrixapi::matrixApiClientRunClient(client, fetchEventClient(authorization, roomId, eventId));
    if (const std::optional<std::string> reason = editRefusal(event))
        throw UserError("Refusing to edit the event " + show(eventId.unEventId) + " in the room " + quotedRoom(roomId) +
                        ": " + *reason);
}

}  // namespace corvane::app
