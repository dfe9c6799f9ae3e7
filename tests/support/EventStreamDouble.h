#pragma once
// An event stream kept as Synapse keeps it, for the homeserver double to answer
// GET /_matrix/client/v3/events with: `server.onCall("GET", path, stream.responder())`. Events
// are stored in one order across all rooms, and the stream token "sN" stands after the first N.
//
// An answer is made as Synapse makes it: each room gives its first events after "from" (as many
// as "limit", or 10 without it), these are put in stream order and cut to "limit" when it is
// given. With "limit", the end token stands right after the last event given (the stream's head
// when none is); without it, at the stream's head. So without "limit", a room's events past its
// tenth are passed over for good: the end token lies beyond them.
//
// A request without "from" starts at the head ("now"). A request with nothing after its token
// waits its "timeout" in milliseconds (30 seconds without it) and gives an empty chunk; events
// stored during that wait show only at the next request. A "from" that is not a token of this
// stream, and a "limit" or "timeout" that is not a whole number, are answered with status 400 and
// a Matrix error. Query values are taken as sent, without percent-decoding (tokens need none).

#include "support/HomeserverDouble.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::e2e {

class EventStreamDouble {
public:
    // Stores `event` (its JSON text) as the latest event of `roomId`, and of the stream.
    void store(const std::string& roomId, std::string event);

    // The token of the stream's head: "s" + the number of events stored.
    std::string head() const;

    // The answer to one events request, by its query.
    ScriptedResponse answer(const RecordedRequest& request) const;

    // answer() as a responder; the stream must outlive it.
    Responder responder() const;

private:
    struct StoredEvent {
        std::string roomId;
        std::string event;
    };
    mutable std::mutex mutex_;
    std::vector<StoredEvent> events_;
};

}  // namespace corvane::e2e
