#pragma once
// The jobs consumer: the one reader of the jobs queue. It takes the jobs off one at a time, in
// the order they were queued, and sends each under its own call of the retry wrapper, so every
// job starts with the full retry budget. A job the homeserver refuses for good (a 4xx answer
// other than 401, 408 and 429) is logged and dropped at once; any other error that leaves the retry
// wrapper ends it, and the job being sent is lost.

#include "Corvane/Auth.h"
#include "Corvane/Bot/Jobs/BotJob.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/SharedTypes.h"

namespace corvane::bot::jobs::handlers {

// Sends one job with its fields unchanged: a reaction through handleSendReaction, a message
// through handleSendMessage (never an edit). The homeserver's answers are dropped. Throws what
// the sender throws.
void handleBotJob(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                  const BotJob& job);

// The consumer loop over one read end and retry budget (module
// Corvane.Bot.Jobs.Handlers.MainHandler): sends the queued jobs one after the other.
// - Logs "Starting bot jobs queue handler…" once, at debug level.
// - For each job, logs "Waiting for next job to handle…" at debug level.
// - Then reads the job, watching the thread's stop token.
// - Then logs "Received a job to handle: " + the job's rendering at debug level.
// - Then sends the job under withRetry.
// - A permanent refusal (isPermanentRefusal) is neither retried nor fatal.
// - It is logged at error level as "The homeserver refused the job, dropping it: " + the error's
//   text, and the next job follows.
// Never returns. It ends:
// - by any other error that leaves the retry wrapper;
// - by corvane::Cancelled when the thread's stop token fires while it waits for a job or a retry.
[[noreturn]] void runBotJobsQueueHandlerWith(const BotJobsReader& read, const RetryParams& retryParams,
                                             const matrixapi::MatrixApiClient& client,
                                             const auth::AuthorizationModifier& authorization);

// The same with the read end and the retry parameters of the environment.
template <class Env>
    requires HasBotJobsReader<Env> && HasRetryParams<Env>
[[noreturn]] void runBotJobsQueueHandler(const Env& env, const matrixapi::MatrixApiClient& client,
                                         const auth::AuthorizationModifier& authorization) {
    runBotJobsQueueHandlerWith(botJobsReader(env), RetryParams{getRetryLimit(env), getRetryDelay(env)}, client,
                               authorization);
}

}  // namespace corvane::bot::jobs::handlers
