/*
 * Puts one reaction on an event and counts the homeserver's answer that it already exists as
 * success. handleSendReaction builds the content, sendReactionClient turns it into a request, and
 * a ClientError from the runner goes to duplicateReactionOf, which decodes the refusal's body and
 * compares it with the known duplicate answers. An empty result therefore means the reaction was
 * already there, while a real failure leaves as an exception. Encoding and decoding of the error
 * body share one codec, so both directions use the same JSON member names.
 */
#include "Corvane/Bot/Jobs/Handlers/SendReaction.h"

#include "Corvane/Bot/Jobs/Log.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

namespace corvane::bot::jobs::handlers {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.Jobs.Handlers.SendReaction";

// "<key> to room <room> for <event ID>", as both log lines of a send show them: the key and the
// room quoted, the event ID bare with its control characters escaped.
std::string reactionDescription(const std::string& key, const RoomId& room, const EventId& eventId) {
    return show(key) + " to room " + show(roomIdToText(room)) + " for " + escapeControlCharacters(eventId.unEventId);
}

// The codec is built on first use and then shared, with thread-safe initialisation. The field
// names listed here are the same strings that encodeErrorResponse and parseErrorResponse pass, so
// a renamed field has to change in all three places.
const RecordCodec& errorResponseCodec() {
    static const RecordCodec codec{"Corvane.Bot.Jobs.Handlers.SendReaction", "ErrorResponse", "ErrorResponse",
                                   {"errorResponseErrcode", "errorResponseError"}};
    return codec;
}

}  // namespace

json::Value encodeErrorResponse(const ErrorResponse& response) {
    return errorResponseCodec()
        .write()
        .field("errorResponseErrcode", response.errorResponseErrcode)
        .field("errorResponseError", response.errorResponseError)
        .object();
}

json::Value toJson(const ErrorResponse& response) { return encodeErrorResponse(response); }

json::Value encodeErrorResponseList(const std::vector<ErrorResponse>& responses) {
    return json::encodeList(responses, encodeErrorResponse);
}

ErrorResponse parseErrorResponse(const json::Value& value) {
    const RecordReader r = errorResponseCodec().read(value);
    // Braced initialisers are evaluated left to right, so a body that lacks both members fails on
    // the first one, errorResponseErrcode.
    return ErrorResponse{
        r.required("errorResponseErrcode", json::decodeText),
        r.required("errorResponseError", json::decodeText),
    };
}

std::vector<ErrorResponse> parseErrorResponseList(const json::Value& value) {
    return json::decodeList(value, parseErrorResponse);
}

std::optional<ErrorResponse> decodeErrorResponseBody(std::string_view body) {
    // Malformed JSON and a missing or mistyped member both end in nullopt, so a refusal with an
    // empty or HTML body leaves the caller with its original ClientError instead of a decoding
    // error that would hide it.
    try {
        return parseErrorResponse(json::parse(body));
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

void showsPrec(std::string& out, int prec, const ErrorResponse& response) {
    showRecord(out, prec, "ErrorResponse", field("errorResponseErrcode", response.errorResponseErrcode),
               field("errorResponseError", response.errorResponseError));
}

matrixapi::ClientCall<matrixapi::EventResponse> sendReactionClient(const auth::AuthorizationModifier& authorization,
                                                                   const RoomId& room, const TransactionId& transactionId,
                                                                   const matrixapi::MReactionContent& content) {
    // The transaction ID is the last path segment, so a repeat with the same ID goes to the same
    // URL and the homeserver can recognise it as the same send.
    matrixapi::Request request = matrixapi::jsonRequest(
        "PUT",
        {"_matrix", "client", "v3", "rooms", pathSegmentText(room), "send",
         mEventTypeText(matrixapi::MEventType::MReactionType), pathSegmentText(transactionId)},
        {}, matrixapi::encodeMReactionContent(content));
    return {auth::applyAuthorization(authorization, std::move(request)), 200, matrixapi::parseEventResponse};
}

std::optional<ErrorResponse> duplicateReactionOf(const matrixapi::ClientError& error) {
    // A failure without a status, such as a lost connection, compares unequal to 400 and leaves
    // here, so the response is dereferenced only when there is one.
    if (error.failureStatusCode() != 400) return std::nullopt;
    std::optional<ErrorResponse> body = decodeErrorResponseBody(error.response()->responseBody);
    if (!body) return std::nullopt;
    // M_UNKNOWN is a general code, so it counts only together with the exact message: a 400 with
    // M_UNKNOWN and any other text gives nullopt. M_DUPLICATE_ANNOTATION is specific enough to
    // count whatever the message says.
    const bool synapseDuplicate =
        body->errorResponseErrcode == "M_UNKNOWN" && body->errorResponseError == "Can't send same reaction twice";
    if (synapseDuplicate || body->errorResponseErrcode == "M_DUPLICATE_ANNOTATION") return body;
    return std::nullopt;
}

std::optional<matrixapi::EventResponse> handleSendReaction(const matrixapi::MatrixApiClient& client,
                                                           const auth::AuthorizationModifier& authorization,
                                                           const TransactionId& transactionId, const RoomId& room,
                                                           const EventId& eventId, const std::string& key) {
    logDebug(logModule, [&] { return "Sending reaction " + reactionDescription(key, room, eventId) + "…"; });
    const matrixapi::MReactionContent content{
        matrixapi::RelatesTo{eventId, key, matrixapi::MAnnotationTypeOneOfT::MAnnotationTypeOneOf()}};
    // Stays empty only when a duplicate was caught, since every other failure leaves the function
    // by exception; the test after the try block relies on this.
    std::optional<matrixapi::EventResponse> response;
    try {
        response = matrixapi::matrixApiClientRunClient(client, sendReactionClient(authorization, room, transactionId, content));
    } catch (const matrixapi::ClientError& error) {
        const std::optional<ErrorResponse> duplicate = duplicateReactionOf(error);
        // A bare throw passes on the caught object itself, so a retry wrapper around this call
        // still sees its status and response.
        if (!duplicate) throw;
        logWarn(logModule, [&] { return "Caught this error (just ignoring it): " + show(*duplicate); });
    }
    if (response) {
        logSentEventId(response->eventResponseEventId);
    } else {
        logDebug(logModule, [&] {
            return "Reaction " + reactionDescription(key, room, eventId) + " is already sent (considering this a success)";
        });
    }
    return response;
}

}  // namespace corvane::bot::jobs::handlers
