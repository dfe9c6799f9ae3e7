/*
 * Pins down the job queue: jobs come out once and in write order, a read waits for a job, a
 * cancelled read throws and leaves the jobs in place, and separate queues share nothing. Writing
 * and reading go through function objects obtained from the queue, and the reader takes a stop
 * token. Results filled in by a thread are checked only after it has been joined.
 */
#include "Corvane/Bot/Jobs/Queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::bot::jobs {
namespace {

// Each call makes a new transaction ID, so tests keep the job they wrote and compare with that.
BotJob job(std::string key) {
    return BotJobSendReaction{newTransactionId(), ServerlessRoomId{"r"}, EventId{"$e"}, std::move(key)};
}

// This token can never be stopped, so on an empty queue the call blocks until something is
// written.
BotJob read(const BotJobsQueue& queue) { return botJobsReader(queue)(std::stop_token{}); }

TEST(BotJobsQueueTest, DeliversEveryJobOnceInWriteOrderAcrossThreads) {
    const BotJobsQueue queue = newBotJobsQueue();
    std::vector<BotJob> written;
    for (int i = 0; i < 200; ++i) written.push_back(job(std::to_string(i)));

    std::vector<BotJob> received;
    std::thread reader([&] {
        for (std::size_t i = 0; i < written.size(); ++i) received.push_back(read(queue));
    });
    std::thread writer([&] {
        for (const BotJob& j : written) botJobsWriter(queue)(j);
    });
    writer.join();
    reader.join();
    EXPECT_EQ(received, written);
}

TEST(BotJobsQueueTest, AWaitingReadIsReleasedByTheNextWrite) {
    const BotJobsQueue queue = newBotJobsQueue();
    std::optional<BotJob> received;
    // The read may begin before or after the write; either way it has to return the job.
    std::thread reader([&] { received = read(queue); });
    const BotJob a = job("a");
    botJobsWriter(queue)(a);
    reader.join();
    EXPECT_EQ(received, a);
}

TEST(BotJobsQueueTest, ACancelledReadEndsAtOnceAndTakesNoJob) {
    const BotJobsQueue queue = newBotJobsQueue();
    bool cancelled = false;
    std::jthread reader([&](std::stop_token stop) {
        try {
            botJobsReader(queue)(stop);
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    // The stop may arrive before the read or during its wait, and both must end in Cancelled.
    reader.request_stop();
    reader.join();
    EXPECT_TRUE(cancelled);

    // With a job waiting, a read whose stop was already requested still takes nothing.
    const BotJob a = job("a");
    botJobsWriter(queue)(a);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(botJobsReader(queue)(stopped.get_token()), Cancelled);
    // The job is still there, so the cancelled read did not remove it.
    EXPECT_EQ(read(queue), a);
}

TEST(BotJobsQueueTest, QueuesAreIndependent) {
    const BotJobsQueue first = newBotJobsQueue();
    const BotJobsQueue second = newBotJobsQueue();
    const BotJob a = job("a");
    const BotJob b = job("b");
    botJobsWriter(first)(a);
    botJobsWriter(second)(b);
    EXPECT_EQ(read(second), b);
    EXPECT_EQ(read(first), a);
}

}  // namespace
}  // namespace corvane::bot::jobs
