#pragma once
// Sending one reaction, and the homeserver's error body that tells a reaction which already
// exists from a real refusal.

#include "Corvane/Auth.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/EventResponse.h"
#include "Corvane/MatrixApi/Reaction.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bot::jobs::handlers {

// The homeserver's error body, reduced to its code and message.
struct ErrorResponse {
    std::string errorResponseErrcode;  // "errcode", e.g. "M_UNKNOWN"
    std::string errorResponseError;    // "error", the human-readable message
    friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

// {"errcode": ..., "error": ...}; never fails.
json::Value encodeErrorResponse(const ErrorResponse& response);
json::Value toJson(const ErrorResponse& response);
json::Value encodeErrorResponseList(const std::vector<ErrorResponse>& responses);
// Reads "errcode", then "error"; other members are ignored. Throws json::JsonDecodeError:
// "parsing Corvane.Bot.Jobs.Handlers.SendReaction.ErrorResponse(ErrorResponse) failed, " +
// "expected Object, but encountered K" or "key \"errcode\" not found", or a member's own failure.
ErrorResponse parseErrorResponse(const json::Value& value);
std::vector<ErrorResponse> parseErrorResponseList(const json::Value& value);

// The raw body of a refusal as an error body: exactly one JSON value (white space around it
// allowed) that reads as ErrorResponse; nullopt otherwise, the reason dropped.
std::optional<ErrorResponse> decodeErrorResponseBody(std::string_view body);

// "ErrorResponse {errorResponseErrcode = \"M_UNKNOWN\", errorResponseError = \"...\"}", in
// parentheses at precedence 11 or more.
void showsPrec(std::string& out, int prec, const ErrorResponse& response);

// PUT /_matrix/client/v3/rooms/{room}/send/m.reaction/{txnId} with the reaction content as JSON
// body and the bearer authorisation; the answer is status 200 read as EventResponse.
matrixapi::ClientCall<matrixapi::EventResponse> sendReactionClient(const auth::AuthorizationModifier& authorization,
                                                                   const RoomId& room, const TransactionId& transactionId,
                                                                   const matrixapi::MReactionContent& content);

// Whether a refusal of a reaction send says that the reaction already exists: a failure response
// with status 400 whose body reads as an ErrorResponse with code "M_UNKNOWN" and message "Can't
// send same reaction twice" (what Synapse answers), or with code "M_DUPLICATE_ANNOTATION" (what
// newer homeservers answer for the same case). Codes and messages are compared exactly. Gives
// the error body when it does.
std::optional<ErrorResponse> duplicateReactionOf(const matrixapi::ClientError& error);

// Sends reaction key on the event with the given transaction ID (the very same on every retry)
// through the runner that shows the body in its log line. Gives the homeserver's answer, after
// the sent-event line; or nullopt when the homeserver says that this reaction already exists
// (duplicateReactionOf), after a warning "Caught this error (just ignoring it): " + the error
// body and a debug line saying so. Any other ClientError is rethrown itself, as is every other
// failure.
std::optional<matrixapi::EventResponse> handleSendReaction(const matrixapi::MatrixApiClient& client,
                                                           const auth::AuthorizationModifier& authorization,
                                                           const TransactionId& transactionId, const RoomId& room,
                                                           const EventId& eventId, const std::string& key);

}  // namespace corvane::bot::jobs::handlers
