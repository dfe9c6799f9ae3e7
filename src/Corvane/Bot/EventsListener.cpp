#include "Corvane/Bot/EventsListener.h"

#include "Corvane/Bot/EventsListener/EventTokenFile.h"
#include "Corvane/Bot/Retry.h"
#include "Corvane/Errors.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <stop_token>
#include <vector>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener";

// An end token that the token file could not give back would be saved and then stop every later
// start, so the answer that carries it fails as one that does not decode.
matrixapi::EventsResponseRead parseSavableEventsResponse(json::Value&& value) {
    matrixapi::EventsResponseRead read = matrixapi::parseEventsResponse(std::move(value));
    if (const auto why = whyEventTokenCannotBeSaved(read.eventsResponse.eventsResponseEnd))
        json::atKey("end", [&] { json::fail("the event token cannot be saved: " + *why); });
    return read;
}

}  // namespace

matrixapi::ClientCall<matrixapi::EventsResponseRead> getEventsClient(const auth::AuthorizationModifier& authorization,
                                                                     const std::optional<EventToken>& from,
                                                                     const std::optional<RoomId>& roomId,
                                                                     const std::optional<Milliseconds>& timeout) {
    std::vector<matrixapi::QueryItem> query;
    if (from) query.emplace_back("from", queryParamText(*from));
    query.emplace_back("limit", std::to_string(eventsRequestLimit));
    if (roomId) query.emplace_back("room_id", queryParamText(*roomId));
    if (timeout) query.emplace_back("timeout", queryParamText(*timeout));
    matrixapi::Request request = matrixapi::jsonRequest("GET", {"_matrix", "client", "v3", "events"}, std::move(query));
    return {auth::applyAuthorization(authorization, std::move(request)), 200, parseSavableEventsResponse};
}

matrixapi::EventsResponseRead getEvents(const matrixapi::MatrixApiClient& client,
                                        const auth::AuthorizationModifier& authorization,
                                        const std::optional<EventToken>& from, const std::optional<RoomId>& roomId,
                                        const std::optional<Milliseconds>& timeout) {
    return matrixapi::matrixApiClientRunClient(client, getEventsClient(authorization, from, roomId, timeout));
}

EventToken eventsListenerStep(const EventsListenerContext& context, const std::optional<EventToken>& token,
                              WarnedEncryptedRooms& warned) {
    logDebug(logModule, "Waiting for next room events chunk…");
    const matrixapi::EventsResponseRead read = withRetry(context.retryParams, [&] {
        return getEvents(context.client, context.authorization, token, std::nullopt, context.timeout);
    });
    const matrixapi::EventsResponse& response = read.eventsResponse;
    logDebug(logModule, [&](std::string& out) {
        out += "Received next events chunk: ";
        showsPrec(out, 0, response);
    });
    // One event that no reader takes must not stop the bot, nor make it ask for the same chunk
    // again and again: it is skipped and the rest of the chunk handled.
    for (const json::JsonDecodeError& failure : read.eventFailures)
        logWarn(logModule, [&] { return "Skipping an event that cannot be read: " + escapeControlCharacters(failure.what()); });
    const std::vector<matrixapi::ClientEvent>& chunk = response.eventsResponseChunk;
    logDebug(logModule, [&] { return "Handling " + std::to_string(chunk.size()) + " events…"; });
    // The chunk's jobs wait here until its token is saved: a job sent before a save that then
    // fails or is cut short would be sent again for the same event after a restart.
    std::vector<jobs::BotJob> held;
    const jobs::BotJobsWriter hold = [&held](jobs::BotJob job) { held.push_back(std::move(job)); };
    // Once a stop is requested the consumer sends no more jobs, so a chunk still being
    // dispatched is left unsaved and unqueued, for a restart to handle in full.
    const std::stop_token stop = matrixapi::currentStopToken();
    for (const matrixapi::ClientEvent& event : chunk) {
        if (stop.stop_requested()) throw Cancelled();
        handleRoomEvent(hold, context.rules, warned, event);
    }
    if (stop.stop_requested()) throw Cancelled();
    const bool received = !chunk.empty() || !read.eventFailures.empty();
    saveEventToken(context.tokenFile, token, response.eventsResponseEnd, !received);
    for (jobs::BotJob& job : held) context.writeJob(std::move(job));
    return response.eventsResponseEnd;
}

void runEventsListenerWith(const jobs::BotJobsWriter& writeJob, const RetryParams& retryParams,
                           const std::optional<std::string>& tokenFile, EventsTimeout timeout, const BotConfig& config,
                           const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
    logDebug(logModule, "Starting Matrix rooms events listener…");
    std::optional<EventToken> token = readInitialEventToken(tokenFile);
    logDebug(logModule, "Listening for events from all rooms filtering them accordingly to the bot config…");
    const EventsListenerContext context{tokenFile,   secondsToMilliseconds(timeout.unEventsTimeout),
                                        eventRulesOf(config), client, authorization, retryParams, writeJob};
    WarnedEncryptedRooms warned;  // one warning a room for the whole run, not one a chunk
    for (;;) token = eventsListenerStep(context, token, warned);
}

}  // namespace corvane::bot
