/*
 * Decides what follows a failed API call: an exception, or a pause after which the loop in
 * withRetry runs the action again. retryAfterClientError returns only when another attempt is due,
 * and it counts down the caller's remaining, which carries over from one failure to the next. Its
 * pause is cancellableSleep, which turns a stop request into Cancelled.
 */
#include "Corvane/Bot/Retry.h"

#include "Corvane/Errors.h"
#include "Corvane/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.Retry";

}  // namespace

void cancellableSleep(Microseconds delay, std::stop_token stop) {
    // Waits in slices, so that a delay of any length never overflows the clock arithmetic.
    constexpr std::int64_t slice = std::int64_t{24} * 60 * 60 * 1000 * 1000;  // one day
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    std::int64_t left = delay.unMicroseconds;
    for (;;) {
        if (stop.stop_requested()) throw Cancelled();
        if (left <= 0) return;
        const std::int64_t step = std::min(left, slice);
        // The predicate is constantly false and nothing notifies, so the wait ends only when the
        // step has passed or stop is requested. The stop check at the head of the loop comes
        // before the test of left, so a stop during the last step still throws.
        never.wait_for(lock, stop, std::chrono::microseconds(step), [] { return false; });
        left -= step;
    }
}

bool isPermanentRefusal(const matrixapi::ClientError& error) {
    const std::optional<int> status = error.failureStatusCode();
    return status && *status >= 400 && *status < 500 && *status != 401 && *status != 408 && *status != 429;
}

namespace detail {

void retryAfterClientError(const matrixapi::ClientError& error, RetryLimit limit, RetryDelay delay,
                           std::uint64_t& remaining) {
    logError(logModule, [&] { return std::string("Caught exception: ") + error.what(); });
    if (error.failureStatusCode() == 401) {
        logError(logModule,
                 "It seems that Matrix authorization for the bot is no longer valid, "
                 "rethrowing exception immediately without any retries…");
        throw;
    }
    if (remaining == 0) {
        logError(logModule, "Retry attempts limit is hit, rethrowing exception…");
        throw;
    }
    // Counts from 1: with a limit of 3, remaining is 3, 2 and 1 on the first three failures,
    // giving attempts 1, 2 and 3, and the fourth failure is rethrown above. That check also keeps
    // remaining - 1 from wrapping below zero.
    const std::uint64_t attempt = limit.unRetryLimit - (remaining - 1);
    logDebug(logModule, [&] {
        return "Retry attempt: " + std::to_string(attempt) + " of maximum " + std::to_string(limit.unRetryLimit);
    });
    logDebug(logModule, [&] { return "Retrying after " + formatMicroseconds(delay.unRetryDelay) + "…"; });
    cancellableSleep(delay.unRetryDelay, matrixapi::currentStopToken());
    logDebug(logModule, "Waiting is done, retrying now…");
    --remaining;
}

}  // namespace detail
}  // namespace corvane::bot
