/*
 * Sends one events request and discards its result: a normal return is the sign of success, and an
 * exception from getEvents passes straight to the caller.
 */
#include "Corvane/Bot/SmokeTest.h"

#include "Corvane/Bot/EventsListener.h"
#include "Corvane/Log.h"

namespace corvane::bot {

void runSmokeTest(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
    logDebug(smokeTestLogModule,
             "Running a some test to make sure the bot is authenticated and can make Matrix API calls…");
    getEvents(client, authorization, std::nullopt, std::nullopt, Milliseconds{1});
}

}  // namespace corvane::bot
