#pragma once
// The jobs queue: carries jobs from the event handlers (on the listener's thread) to the one
// consumer (on its own thread). Unbounded and first-in-first-out: a write never waits, a read
// waits while the queue is empty and can be cancelled through a stop token.
//
// The queue stays unbounded on purpose: the listener must never wait for a send, and a burst of
// events only costs memory until the consumer catches up.

#include "Corvane/Bot/Jobs/BotJob.h"
#include "Corvane/Errors.h"

#include <concepts>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace corvane::bot::jobs {

// A thread-safe unbounded FIFO queue; any number of threads may write and read.
template <class T>
class UnboundedQueue {
public:
    // Appends at the tail as one atomic step; never waits.
    void write(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        nonEmpty_.notify_one();
    }

    // Removes and returns the head as one atomic step, waiting while the queue is empty. Throws
    // corvane::Cancelled as soon as stop is requested while it waits (or before); a cancelled
    // read takes nothing out of the queue.
    T read(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!nonEmpty_.wait(lock, stop, [this] { return !items_.empty(); }) || stop.stop_requested())
            throw Cancelled();
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any nonEmpty_;
    std::deque<T> items_;
};

// The write end: appends one job, never waits.
using BotJobsWriter = std::function<void(BotJob)>;
// The read end: takes the oldest job, waiting while there is none; throws corvane::Cancelled when
// the stop token fires first.
using BotJobsReader = std::function<BotJob(std::stop_token)>;

// The handle of one jobs queue: its two ends. Copies share the queue.
struct BotJobsQueue {
    BotJobsWriter botJobsQueueWrite;
    BotJobsReader botJobsQueueRead;
};

// The handle of an existing queue.
BotJobsQueue mkBotJobsQueue(std::shared_ptr<UnboundedQueue<BotJob>> queue);
// A new empty queue.
BotJobsQueue newBotJobsQueue();

// The two ends of an environment's queue, found by argument-dependent lookup: producers take
// botJobsWriter(env), the consumer botJobsReader(env). A queue is its own environment.
inline const BotJobsWriter& botJobsWriter(const BotJobsQueue& queue) { return queue.botJobsQueueWrite; }
inline const BotJobsReader& botJobsReader(const BotJobsQueue& queue) { return queue.botJobsQueueRead; }

template <class Env>
concept HasBotJobsWriter = requires(const Env& env, BotJob job) {
    { botJobsWriter(env)(std::move(job)) } -> std::same_as<void>;
};

template <class Env>
concept HasBotJobsReader = requires(const Env& env, std::stop_token stop) {
    { botJobsReader(env)(stop) } -> std::same_as<BotJob>;
};

}  // namespace corvane::bot::jobs
