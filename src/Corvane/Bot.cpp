#include "Corvane/Bot.h"

#include "Corvane/Errors.h"
#include "Corvane/InterruptWatch.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"

#include <exception>
#include <mutex>
#include <thread>

namespace corvane::bot {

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
        watch_.notify();
    }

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
};

}  // namespace

void runBotThreads(const BotThreadBody& jobsQueueHandler, const BotThreadBody& eventsListener) {
    // Made first, so that both threads start with SIGINT blocked and it reaches only the watch.
    InterruptWatch watch;
    ThreadPair pair(watch);
    std::jthread jobsThread([&](std::stop_token stop) { pair.supervise(jobsQueueHandler, stop); });
    std::jthread listenerThread([&](std::stop_token stop) { pair.supervise(eventsListener, stop); });

    bool interrupted = false;
    std::exception_ptr first;
    while (!interrupted && !first) {
        interrupted = watch.wait() == InterruptWatch::Woken::Interrupt;
        first = pair.firstError();
    }
    watch.endAtNextInterrupt();
    jobsThread.request_stop();
    listenerThread.request_stop();
    jobsThread.join();
    listenerThread.join();
    if (interrupted) throw Interrupted();
    std::rethrow_exception(first);
}

}  // namespace corvane::bot
