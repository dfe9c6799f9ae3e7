#pragma once
// The daemon's smoke test: before its threads start, one authorised request to the event stream
// proves that the homeserver is reachable, accepts the access token and answers in a form that
// decodes. The answer is thrown away; a failure ends the daemon at once, without retries.

#include "Corvane/Auth.h"
#include "Corvane/MatrixApi/Client.h"

#include <string_view>

namespace corvane::bot {

inline constexpr std::string_view smokeTestLogModule = "Corvane.Bot.SmokeTest";

// Logs its opening line at debug level, then sends the listener's request without a token,
// GET /_matrix/client/v3/events?limit=100&timeout=1 (the homeserver may wait one millisecond for
// events), with the authorisation, through the runner that logs the request, and decodes the
// answer as an events response. Throws the client's ClientError (no connection, the client's
// time-out, a status other than 200, an answer that does not decode) or corvane::Cancelled,
// unchanged; tries once.
void runSmokeTest(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization);

}  // namespace corvane::bot
