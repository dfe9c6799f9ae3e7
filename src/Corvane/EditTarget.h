#pragma once
// The look at an edit's target before the edit is sent. An edit must name the original message:
// clients show the original empty when an edit names another edit. So `edit-message` reads the
// target first and refuses, with nothing sent, an event that no edit may name. The sender is not
// checked: the credentials do not always hold the bot's own user ID. Synapse and the clients that
// show edits ignore an edit of another user's message; a client that does not shows its fallback
// body as a message from the bot.

#include "Corvane/Auth.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/ClientEventGeneric.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>

namespace corvane::app {

// The event endpoint: GET /_matrix/client/v3/rooms/{roomId}/event/{eventId}, the room and the
// event as percent-encoded path segments, the authorisation applied; success is 200 with the
// event, read in the draft envelope (parseClientEventDraft), as an event of any type may come.
// Throws std::invalid_argument when the access token cannot go into a header.
matrixapi::ClientCall<matrixapi::ClientEventDraft> fetchEventClient(const auth::AuthorizationModifier& authorization,
                                                                     const RoomId& roomId, const EventId& eventId);

// Why the event cannot be edited, or nullopt when it can: a room message that is no state, was
// not deleted and is no edit itself. An original that has edits already can be edited again.
// The room messages refused are those the bot's rules pass over too (passedOverRoomMessageOf).
// The reason, checked in this order:
// - "it is a \"T\" event, not a message" (T the type, escaped), for a type other than "m.room.message";
// - "it is a state event, not a message", for an event with a state key;
// - "it was deleted", for an event whose unsigned data holds "redacted_because";
// - "it is an edit itself; give the original's ID " + the quoted original ID, for content whose
//   "m.relates_to" has "rel_type" "m.replace" ("… an edit itself, of no message it names" without
//   an "event_id" that is text).
std::optional<std::string> editRefusal(const matrixapi::ClientEventDraft& event);

// Reads the event once, without retries, through the client (and so with its time-out), and
// gives back when it can be edited.
// - Logs "Reading the message " + the EventId rendering + " in the room " + the quoted room +
//   " to edit…" (debug level) first.
// - Throws UserError "Refusing to edit the event " + the quoted event ID + " in the room " + the
//   quoted room + ": " + editRefusal's reason.
// - Every ClientError (a 404 for an event the homeserver does not give, another status, no
//   connection, an answer that does not decode) and Cancelled pass on unchanged.
void requireEditableTarget(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                           const RoomId& roomId, const EventId& eventId);

}  // namespace corvane::app
