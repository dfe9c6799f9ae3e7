/*
 * Wraps one queue in two closures that each hold a shared_ptr to it, so it lives as long as either
 * end does.
 */
#include "Corvane/Bot/Jobs/Queue.h"

namespace corvane::bot::jobs {

BotJobsQueue mkBotJobsQueue(std::shared_ptr<UnboundedQueue<BotJob>> queue) {
    return BotJobsQueue{[queue](BotJob job) { queue->write(std::move(job)); },
                        [queue](std::stop_token stop) { return queue->read(std::move(stop)); }};
}

BotJobsQueue newBotJobsQueue() { return mkBotJobsQueue(std::make_shared<UnboundedQueue<BotJob>>()); }

}  // namespace corvane::bot::jobs
