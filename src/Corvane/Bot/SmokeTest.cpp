#include "Corvane/Bot/SmokeTest.h"

#include "Corvane/Log.h"
#include "Corvane/MatrixApi/ReceivedEvents.h"

namespace corvane::bot {

void runSmokeTest(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
    logDebug(smokeTestLogModule,
             "Running a some test to make sure the bot is authenticated and can make Matrix API calls…");
    const matrixapi::ClientCall<matrixapi::EventsResponseRead> call{
        auth::applyAuthorization(authorization,
                                 matrixapi::jsonRequest("GET", {"_matrix", "client", "v3", "events"}, {{"timeout", "1"}})),
        200, matrixapi::parseEventsResponse};
    matrixapi::matrixApiClientRunClient(client, call);
}

}  // namespace corvane::bot
