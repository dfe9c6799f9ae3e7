#pragma once
// Sending one reaction, and the homeserver's error body that tells a reaction which already
// exists from a real refusal.

#include "Corvane/Json/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bot::jobs {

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

}  // namespace corvane::bot::jobs
