#pragma once
// The bot start-up: how the daemon and the one-shot message commands get their homeserver
// client, and how the daemon runs its two threads.
//
// makeRequestHandler builds one authenticated client for the homeserver of the environment's
// credentials and runs a continuation with it and the bearer authorisation.
//
// The daemon runs two loops side by side, the jobs consumer and the events listener, each on a
// thread of its own, while the calling thread only waits. Neither loop is meant to end: the
// first one that does (with an error, or by returning) is logged, the other one is cancelled
// through its stop token and joined, and the first error leaves the daemon unchanged. Nothing is
// restarted, and no thread outlives the call.

#include "Corvane/Auth.h"
#include "Corvane/Bot/BotConfig.h"
#include "Corvane/Bot/EventsListener.h"
#include "Corvane/Bot/Jobs/Handlers/MainHandler.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/SharedTypes.h"
#include "Corvane/Show.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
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

// ---------------------------------------------------------------------------------------------
// The daemon's threads

// The body of one daemon thread. It loops until it fails and is not meant to return. Every wait
// in it must end with corvane::Cancelled once stop is requested on the token; the token is also
// the thread's matrixapi::currentStopToken, so homeserver requests watch it unasked.
using BotThreadBody = std::function<void(std::stop_token stop)>;

// Runs the two bodies on two new threads, waits until one ends, and throws what ended it.
// - When a body ends, its thread logs at error level "The thread has failed with: " + the error's
//   text.
// - A body that returned normally fails with the UserError
//   "Thread ThreadId N has unexpectedly finished" (N as in that thread's log lines).
// - A body that returned once stop had been requested fails with Cancelled instead.
// - The other thread is then cancelled and joined; its line reads
//   "The thread has failed with: AsyncCancelled".
// - Then the first error is thrown again, the very same exception object.
// - The failure lines come in the order in which the errors are recorded, so the first line is
//   always that of the error thrown.
//
// Signals:
// - The termination signals (terminationSignals: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and the
//   others whose default ends the process, and a fault's that another process sent) are held back
//   in every thread while the threads run, so that none is cut short in the middle of a step (a
//   token save).
// - Such a signal cancels both threads, waits for them and throws corvane::Interrupted with its
//   number.
// - From the first end or signal on, a further SIGINT ends the process at once, once a token save
//   under way is done (awaitHeldSteps, in Files/Signals.h).
// - The others, from then on, are dropped: the stop ends by the first signal, or the first error.
// - A process started with one of them ignored keeps ignoring it.
//
// Throws std::system_error when a thread cannot be started; any thread already started is
// cancelled and joined first.
[[noreturn]] void runBotThreads(const BotThreadBody& jobsQueueHandler, const BotThreadBody& eventsListener);

// ---------------------------------------------------------------------------------------------
// The daemon

// The daemon's two loops over one client and one authorisation.
struct BotLoops {
    BotThreadBody botLoopsJobsQueueHandler;
    BotThreadBody botLoopsEventsListener;
};

using BotLoopsMaker =
    std::function<BotLoops(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization)>;

// Runs the daemon with its client made by newClient (tests give a fake transport) and its loops
// made by makeLoops, in this order:
// - logs "Starting the bot…" at debug level;
// - logs "Bot configuration: " + the configuration's rendering at debug level;
// - makes the client for the credentials' homeserver with makeRequestHandlerWith (response
//   time-out 3/2 of the events time-out);
// - runs the smoke test;
// - logs "Running bot threads (jobs queue handler and room events listener)…" at debug level;
// - runs the two loops with runBotThreads.
// Never returns normally. It throws what ended it:
// - the client's failure;
// - the smoke test's failure;
// - the first thread's error;
// - Interrupted.
// No thread is started unless the smoke test passed.
[[noreturn]] void runBotWith(const auth::MatrixApiClientFactory& newClient, const auth::Credentials& credentials,
                             EventsTimeout eventsTimeout, const BotConfig& config, const BotLoopsMaker& makeLoops);

// The bot daemon over HTTPS: runBotWith with the real client and, as its loops, the jobs consumer
// (reading jobs through botJobsReader) and the events listener (given the event token file, the
// events time-out and the configuration, queueing jobs through botJobsWriter), both over the
// retry parameters of the environment. Never returns normally.
template <class Env>
    requires auth::HasCredentials<Env> && HasRetryParams<Env> && jobs::HasBotJobsReader<Env> &&
             jobs::HasBotJobsWriter<Env>
[[noreturn]] void runBot(const Env& env, const std::optional<std::string>& eventTokenFile, EventsTimeout eventsTimeout,
                         const BotConfig& config) {
    runBotWith(matrixapi::newMatrixApiClient, getCredentials(env), eventsTimeout, config,
               [&](const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
                   return BotLoops{[&](std::stop_token) {
                                       jobs::handlers::runBotJobsQueueHandler(env, client, authorization);
                                   },
                                   [&](std::stop_token) {
                                       runEventsListener(env, eventTokenFile, eventsTimeout, config, client,
                                                         authorization);
                                   }};
               });
}

}  // namespace corvane::bot
