#pragma once
// The environment of the bot daemon: what its parts reach through the capability concepts
// instead of through arguments. `start` builds one per run, after it has read the credentials
// and the bot configuration, and it never changes afterwards; the daemon's threads share it
// read-only. Only the jobs queue inside it has changing contents, and it is thread-safe.

#include "Corvane/Auth.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/SharedTypes.h"

namespace corvane::app {

// No rendering: the credentials hold the access token.
struct BotEnv {
    auth::Credentials botEnvCredentials;
    RetryLimit botEnvRetryLimit;
    RetryDelay botEnvRetryDelay;
    bot::jobs::BotJobsQueue botEnvBotJobsQueue;  // a handle: every copy reaches the same queue
};

// The four capabilities, found by argument-dependent lookup.
inline const auth::Credentials& getCredentials(const BotEnv& env) { return env.botEnvCredentials; }
inline RetryLimit getRetryLimit(const BotEnv& env) { return env.botEnvRetryLimit; }
inline RetryDelay getRetryDelay(const BotEnv& env) { return env.botEnvRetryDelay; }
inline const auto& botJobsWriter(const BotEnv& env) { return bot::jobs::botJobsWriter(env.botEnvBotJobsQueue); }
inline const auto& botJobsReader(const BotEnv& env) { return bot::jobs::botJobsReader(env.botEnvBotJobsQueue); }

static_assert(auth::HasCredentials<BotEnv> && HasRetryParams<BotEnv> && bot::jobs::HasBotJobsWriter<BotEnv> &&
              bot::jobs::HasBotJobsReader<BotEnv>);

}  // namespace corvane::app
