#pragma once
// The retry wrapper of the daemon's Matrix API calls. A call that fails with a ClientError is
// logged, paused for the retry delay and run again, up to the retry limit; a rejected
// authorisation (status 401) is never retried. A caller that can go on without the call (the
// jobs consumer) may also have refusals handed back at once, since no retry changes them.
// Everything else, the thread's cancellation included, passes through untouched.

#include "Corvane/MatrixApi/Client.h"
#include "Corvane/SharedTypes.h"

#include <cstdint>
#include <stop_token>
#include <type_traits>

namespace corvane::bot {

// Blocks the calling thread for the delay (zero or less: not at all). Throws corvane::Cancelled
// as soon as stop is requested, also when it already was.
void cancellableSleep(Microseconds delay, std::stop_token stop);

// Whether the error is a refusal that no retry can change: a failure response with a 4xx status
// other than 401 (a rejected token, which ends the bot), 408 (the server's own time-out) and 429
// (rate limiting, which a pause can end). Connection failures, time-outs, 5xx and answers that do
// not decode are not refusals.
bool isPermanentRefusal(const matrixapi::ClientError& error);

// What withRetry does with a permanent refusal.
enum class Refusals {
    retried,  // like any other ClientError
    passed,   // rethrown at once and unlogged, for the caller to handle
};

namespace detail {
// What withRetry does with a caught ClientError; must be called inside its handler. Logs
// "Caught exception: " + the error's text; then either rethrows it (throw;) for a 401 or when
// remaining is 0, or logs the attempt, sleeps (watching the thread's stop token) and lowers
// remaining by one.
void retryAfterClientError(const matrixapi::ClientError& error, RetryLimit limit, RetryDelay delay,
                           std::uint64_t& remaining);
}  // namespace detail

// Runs action and returns its result. The retry limit and delay are read from env once per
// call, so every call starts with the full budget: at most limit + 1 attempts, the delay before
// each retry. After the last attempt, or at once for a 401 failure response, the caught
// ClientError itself is rethrown; with Refusals::passed so is a permanent refusal, at once and
// unlogged. Any other exception, corvane::Cancelled included, passes at once and unlogged; a
// cancellation during the pause ends it at once with corvane::Cancelled.
template <HasRetryParams Env, class F>
std::invoke_result_t<F&> withRetry(const Env& env, F&& action, Refusals refusals = Refusals::retried) {
    const RetryLimit limit = getRetryLimit(env);
    const RetryDelay delay = getRetryDelay(env);
    std::uint64_t remaining = limit.unRetryLimit;
    for (;;) {
        try {
            return action();
        } catch (const matrixapi::ClientError& error) {
            if (refusals == Refusals::passed && isPermanentRefusal(error)) throw;
            detail::retryAfterClientError(error, limit, delay, remaining);
        }
    }
}

}  // namespace corvane::bot
