#pragma once
// The bot start-up: how the daemon and the one-shot message commands get their homeserver
// client. makeRequestHandler builds one authenticated client for the homeserver of the
// environment's credentials and runs a continuation with it and the bearer authorisation.

#include "Corvane/Auth.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/SharedTypes.h"
#include "Corvane/Show.h"

#include <functional>
#include <string_view>
#include <utility>

namespace corvane::bot {

inline constexpr std::string_view logModule = "Corvane.Bot";

// The response time-out of a client whose requests wait up to `timeout` for the homeserver:
// timeout × 3/2 to the nearest whole second, a half going to the even neighbour (30 gives 45,
// 3 gives 4, 5 gives 8, -1 gives -2). Throws std::overflow_error when that does not fit in
// 64 bits.
Seconds requestHandlerTimeout(EventsTimeout timeout);

// makeRequestHandler with the client made by newClient (tests give a fake transport).
// Logs "Creating request handler for " + the quoted homeserver + "…" at debug level, makes the
// client with the time-out of requestHandlerTimeout, takes the authorisation from the
// credentials and gives what the continuation gives. Catches nothing.
template <auth::HasCredentials Env, class Continuation>
auto makeRequestHandlerWith(const auth::MatrixApiClientFactory& newClient, const Env& env, EventsTimeout timeout,
                            Continuation&& continuation) {
    const auth::Credentials& credentials = auth::getCredentials(env);
    logDebug(logModule, [&] { return "Creating request handler for " + show(credentials.credentialsHomeServer.unHomeServer) + "…"; });
    const matrixapi::MatrixApiClient client =
        newClient(matrixapi::RequestOptions{requestHandlerTimeout(timeout)}, credentials.credentialsHomeServer);
    const auth::AuthorizationModifier authorization = auth::askAuthorizationModifier(env);
    return std::invoke(std::forward<Continuation>(continuation), client, authorization);
}

// The same over HTTPS (libcurl, the system trust store). Throws InvalidBaseUrl for a homeserver
// that gives no valid base URL; the continuation's failures pass on unchanged.
template <auth::HasCredentials Env, class Continuation>
auto makeRequestHandler(const Env& env, EventsTimeout timeout, Continuation&& continuation) {
    return makeRequestHandlerWith(matrixapi::newMatrixApiClient, env, timeout, std::forward<Continuation>(continuation));
}

}  // namespace corvane::bot
