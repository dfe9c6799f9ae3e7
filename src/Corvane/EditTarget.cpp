#include "Corvane/EditTarget.h"

#include "Corvane/App.h"
#include "Corvane/Errors.h"
#include "Corvane/MatrixApi/MessageContent.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"
#include "Corvane/Show.h"

namespace corvane::app {

matrixapi::ClientCall<matrixapi::FetchedEvent> fetchEventClient(const auth::AuthorizationModifier& authorization,
                                                                const RoomId& roomId, const EventId& eventId) {
    matrixapi::Request request = matrixapi::jsonRequest(
        "GET", {"_matrix", "client", "v3", "rooms", pathSegmentText(roomId), "event", eventId.unEventId});
    return {auth::applyAuthorization(authorization, std::move(request)), 200, matrixapi::parseFetchedEvent};
}

std::optional<std::string> editRefusal(const matrixapi::FetchedEvent& event) {
    if (event.fetchedEventType != matrixapi::mEventTypeText(matrixapi::MEventType::MRoomMessageType))
        return "it is a " + show(event.fetchedEventType) + " event, not a message";
    if (event.fetchedEventStateKey) return "it is a state event, not a message";
    if (event.fetchedEventUnsigned && event.fetchedEventUnsigned->fetchedUnsignedRedactedBecause)
        return "it was deleted";
    const std::optional<matrixapi::FetchedRelation>& relation = event.fetchedEventContent.fetchedContentMRelatesTo;
    if (relation && relation->fetchedRelationRelType == matrixapi::mReplaceText) {
        if (!relation->fetchedRelationEventId) return "it is an edit itself, of no message it names";
        return "it is an edit itself; give the original's ID " + show(relation->fetchedRelationEventId->unEventId);
    }
    return std::nullopt;
}

void requireEditableTarget(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                           const RoomId& roomId, const EventId& eventId) {
    logDebug(logModule, [&] {
        return "Reading the message " + show(eventId) + " in the room " + quotedRoom(roomId) + " to edit…";
    });
    const matrixapi::FetchedEvent event =
        matrixapi::matrixApiClientRunClient(client, fetchEventClient(authorization, roomId, eventId));
    if (const std::optional<std::string> reason = editRefusal(event))
        throw UserError("Refusing to edit the event " + show(eventId.unEventId) + " in the room " + quotedRoom(roomId) +
                        ": " + *reason);
}

}  // namespace corvane::app
