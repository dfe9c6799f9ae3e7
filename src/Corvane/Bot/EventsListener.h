#pragma once
// The events listener: the half of the daemon that follows the homeserver's event stream. It
// reads the saved event token once, then long-polls GET /_matrix/client/v3/events for ever:
// each chunk is logged, its events are dispatched in order (the jobs their handlers make are
// held), the chunk's end token is offered to the token file, then the held jobs are queued, and
// the next request starts from that token at once. Only the request runs under the retry
// wrapper.
//
// No job is queued before its chunk's token is saved, so no event is handled twice across a
// restart: a chunk whose save fails, or whose dispatch a stop request cuts short, queues none of
// its jobs and is asked for again by the next start. The token is saved once the chunk's events
// are dispatched, not once their jobs are sent: jobs still queued when the bot stops are lost,
// and a restart does not repeat them.

#include "Corvane/Auth.h"
#include "Corvane/Bot/BotConfig.h"
#include "Corvane/Bot/EventsListener/Dispatch.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"
#include "Corvane/SharedTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::bot {

// The most events one answer of the event stream is asked for: "limit" in every events request.
// Without it Synapse gives at most 10 events of each room, and its end token may lie past the rest
// of a room that had more, which are then never delivered. A homeserver caps an event at 64 KiB,
// so 100 events keep one answer near 6,400 KiB at worst, while a bot that was stopped still
// catches up in few requests.
inline constexpr std::int64_t eventsRequestLimit = 100;

// GET /_matrix/client/v3/events with the bearer authorisation and the query items "from",
// "limit" (eventsRequestLimit, always), "room_id" and "timeout" (milliseconds), in this order,
// the others only when given; the answer is status 200 read by parseEventsResponse (the events
// that decode, and the failures of those that do not). An end token that the token file could
// not hold (whyEventTokenCannotBeSaved) is a decoding failure at "end": "the event token cannot
// be saved: " + the reason.
matrixapi::ClientCall<matrixapi::EventsResponseRead> getEventsClient(const auth::AuthorizationModifier& authorization,
                                                                     const std::optional<EventToken>& from,
                                                                     const std::optional<RoomId>& roomId,
                                                                     const std::optional<Milliseconds>& timeout);

// One call of that endpoint through the runner that shows the body in its log line; throws the
// ClientError of a failed call.
matrixapi::EventsResponseRead getEvents(const matrixapi::MatrixApiClient& client,
                                        const auth::AuthorizationModifier& authorization,
                                        const std::optional<EventToken>& from, const std::optional<RoomId>& roomId,
                                        const std::optional<Milliseconds>& timeout);

// What every iteration of the listener works with; fixed while it runs.
struct EventsListenerContext {
    std::optional<std::string> tokenFile;
    Milliseconds timeout;  // the events time-out, as sent in "timeout"
    EventRules rules;
    matrixapi::MatrixApiClient client;
    auth::AuthorizationModifier authorization;
    RetryParams retryParams;
    jobs::BotJobsWriter writeJob;
};

// One iteration of the listener from the current token (absent: no "from"). Gives the answer's
// end token, the next request's "from".
// - The request runs under withRetry.
// - Then the chunk's lines are logged.
// - Each event that did not decode gives the warning "Skipping an event that cannot be read: " +
//   its failure with control characters escaped, e.g. "Error in $.chunk[2].content: ...".
// - The decoded events are dispatched in order, their jobs held; `warned` is the run's, kept
//   from one iteration to the next.
// - Then saveEventToken runs.
// - Then the held jobs are written to writeJob in the order they were made.
// - Throws corvane::Cancelled, with nothing saved and nothing written, when the thread's stop
//   token (matrixapi::currentStopToken) fires before the save.
// - That token is checked before each event and after the last.
// - A save that throws writes no job either.
// - Catches nothing.
EventToken eventsListenerStep(const EventsListenerContext& context, const std::optional<EventToken>& token,
                              WarnedEncryptedRooms& warned);

// The listener (module Corvane.Bot.EventsListener): the start lines, readInitialEventToken, then
// eventsListenerStep for ever, with one WarnedEncryptedRooms for the whole run. Never returns:
// it ends by the first error that an iteration lets through, corvane::Cancelled when the
// thread's stop token fires during a request, a retry or the dispatch of a chunk.
// Throws std::overflow_error when the events time-out in milliseconds does not fit.
[[noreturn]] void runEventsListenerWith(const jobs::BotJobsWriter& writeJob, const RetryParams& retryParams,
                                        const std::optional<std::string>& tokenFile, EventsTimeout timeout,
                                        const BotConfig& config, const matrixapi::MatrixApiClient& client,
                                        const auth::AuthorizationModifier& authorization);

// The same with the jobs writer and the retry parameters of the environment.
template <class Env>
    requires jobs::HasBotJobsWriter<Env> && HasRetryParams<Env>
[[noreturn]] void runEventsListener(const Env& env, const std::optional<std::string>& tokenFile, EventsTimeout timeout,
                                    const BotConfig& config, const matrixapi::MatrixApiClient& client,
                                    const auth::AuthorizationModifier& authorization) {
    runEventsListenerWith(botJobsWriter(env), RetryParams{getRetryLimit(env), getRetryDelay(env)}, tokenFile, timeout,
                          config, client, authorization);
}

}  // namespace corvane::bot
