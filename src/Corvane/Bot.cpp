#include "Corvane/Bot.h"

#include "Corvane/Bot/SmokeTest.h"
#include "Corvane/Errors.h"
#include "Corvane/Files/Signals.h"
#include "Corvane/InterruptWatch.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace corvane::bot {

Seconds requestHandlerTimeout(EventsTimeout timeout) {
    // With t = 2q + r (r of t's sign), t × 3/2 = (3q + r) + r/2: whole when r is 0, otherwise
    // halfway between 3q + r and 3q + 2r, of which the even one is taken.
    const std::int64_t t = timeout.unEventsTimeout.unSeconds;
    const std::int64_t q = t / 2;
    const std::int64_t r = t % 2;
    std::int64_t result = 0;
    bool overflow = __builtin_mul_overflow(q, 3, &result);
    overflow = overflow || __builtin_add_overflow(result, r, &result);
    if (!overflow && r != 0 && result % 2 != 0) overflow = __builtin_add_overflow(result, r, &result);
    if (overflow)
        throw std::overflow_error("The client time-out for " + std::to_string(t) +
                                  " seconds (× 3/2) does not fit in 64 bits");
    return Seconds{result};
}

namespace {

// What the two threads report to the waiting one: the first error, and a wake-up per end.
class ThreadPair {
public:
    explicit ThreadPair(InterruptWatch& watch) : watch_(watch) {}

    // Runs on the body's own thread and never lets an error out of it.
    void supervise(const BotThreadBody& body, std::stop_token stop) noexcept {
        try {
            matrixapi::StopTokenScope scope(stop);
            body(stop);
            if (stop.stop_requested()) throw Cancelled();
            throw UserError("Thread " + captureThreadId().unThreadId + " has unexpectedly finished");
        } catch (...) {
            record();
        }
        ++ended_;  // before the wake-up, which the waiting thread may take before it looks
        watch_.notify();
    }

    bool bothEnded() const { return ended_ == 2; }

    std::exception_ptr firstError() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    // The line and the record under one lock, so the first line written is the first error.
    void record() noexcept {
        std::lock_guard lock(mutex_);
        try {
            logError(logModule, "The thread has failed with: " + currentExceptionText());
        } catch (...) {
            // A failing log must not replace the error that ended the body.
        }
        if (!first_) first_ = std::current_exception();
    }

    InterruptWatch& watch_;
    std::mutex mutex_;
    std::exception_ptr first_;
    std::atomic<int> ended_{0};
};

}  // namespace

void runBotThreads(const BotThreadBody& jobsQueueHandler, const BotThreadBody& eventsListener) {
    // Made first, so that both threads start with the termination signals blocked and they
    // reach only the watch: neither thread is ever cut short by one (a token save in particular).
    InterruptWatch watch;
    ThreadPair pair(watch);
    std::jthread jobsThread([&](std::stop_token stop) { pair.supervise(jobsQueueHandler, stop); });
    std::jthread listenerThread([&](std::stop_token stop) { pair.supervise(eventsListener, stop); });

    int signalNumber = 0;
    std::exception_ptr first;
    while (signalNumber == 0 && !first) {
        signalNumber = watch.wait();
        first = pair.firstError();
    }
    jobsThread.request_stop();
    listenerThread.request_stop();
    // A further interrupt ends the process at once, but after a token save under way, which it
    // would otherwise cut short, leaving the new file beside the old token. Any other signal is
    // dropped: the stop ends as it began.
    try {
        while (!pair.bothEnded())
            if (watch.wait() == SIGINT) {
                awaitHeldSteps();
                endBySignal(SIGINT);
            }
    } catch (const std::system_error&) {
        // Nothing to wait on: the threads are joined all the same.
    }
    jobsThread.join();
    listenerThread.join();
    if (signalNumber != 0) throw Interrupted(signalNumber);
    std::rethrow_exception(first);
}

void runBotWith(const auth::MatrixApiClientFactory& newClient, const auth::Credentials& credentials,
                EventsTimeout eventsTimeout, const BotConfig& config, const BotLoopsMaker& makeLoops) {
    logDebug(logModule, "Starting the bot…");
    logDebug(logModule, [&] { return "Bot configuration: " + show(config); });
    makeRequestHandlerWith(newClient, credentials, eventsTimeout,
                           [&](const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
                               runSmokeTest(client, authorization);
                               logDebug(logModule, "Running bot threads (jobs queue handler and room events listener)…");
                               const BotLoops loops = makeLoops(client, authorization);
                               runBotThreads(loops.botLoopsJobsQueueHandler, loops.botLoopsEventsListener);
                           });
    // The continuation only ends by throwing.
    std::terminate();
}

}  // namespace corvane::bot
