// The supervision of the daemon's two threads, run with stub bodies: which lines come out in
// which order, which error leaves, and that a body blocked in a wait is cancelled.

#include "Corvane/Bot.h"

#include "Corvane/Errors.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/HomeserverDouble.h"
#include "support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace corvane::bot {
namespace {

using e2e::LogEntry;
using ::testing::ElementsAre;

// Waits until stop is requested, then returns as a loop that checks its token would.
void waitForStop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

class BotThreadsTest : public ::testing::Test {
protected:
    matrixapi::testing::CapturedLog log;

    std::vector<LogEntry> entries() const { return e2e::parseLogEntries(log.all()); }

    // "LEVEL Module: message" of the supervision's own lines.
    std::vector<std::string> failureLines() const {
        std::vector<std::string> out;
        for (const LogEntry& entry : entries()) {
            if (entry.module == logModule) out.push_back(e2e::describe(entry));
        }
        return out;
    }

    // Runs the pair and gives what left it.
    static std::exception_ptr endOf(const BotThreadBody& jobs, const BotThreadBody& listener) {
        try {
            runBotThreads(jobs, listener);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST_F(BotThreadsTest, TheFirstErrorIsLoggedThenTheOtherThreadIsCancelledAndTheVeryErrorLeaves) {
    struct Case {
        std::string name;
        bool jobsFails;
    };
    for (const Case& c : {Case{"jobs", true}, Case{"listener", false}}) {
        SCOPED_TRACE(c.name);
        const std::exception_ptr boom = std::make_exception_ptr(std::runtime_error(c.name + " went wrong"));
        const BotThreadBody failing = [&](std::stop_token) { std::rethrow_exception(boom); };
        const BotThreadBody waiting = [](std::stop_token stop) { waitForStop(stop); };
        const std::size_t before = failureLines().size();

        std::exception_ptr left = c.jobsFails ? endOf(failing, waiting) : endOf(waiting, failing);

        EXPECT_EQ(left, boom);  // the same object, not a copy or a wrapper
        std::vector<std::string> lines = failureLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_THAT(lines, ElementsAre("ERROR Corvane.Bot: The thread has failed with: " + c.name + " went wrong",
                                       "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
    }
}

TEST_F(BotThreadsTest, ABodyThatReturnsFailsNamingItsOwnThread) {
    const BotThreadBody returning = [](std::stop_token) { logDebug("Corvane.BotTest", "returning body"); };
    const BotThreadBody waiting = [](std::stop_token stop) { waitForStop(stop); };

    std::exception_ptr left = endOf(waiting, returning);

    std::string returnedOn;
    std::string failedOn;
    for (const LogEntry& entry : entries()) {
        if (entry.message == "returning body") returnedOn = entry.thread;
        if (entry.message.rfind("The thread has failed with: user error", 0) == 0) failedOn = entry.thread;
    }
    ASSERT_FALSE(returnedOn.empty());
    EXPECT_EQ(failedOn, returnedOn);
    EXPECT_EQ(textOf(left), "user error (Thread " + returnedOn + " has unexpectedly finished)");
    EXPECT_THAT(failureLines(),
                ElementsAre("ERROR Corvane.Bot: The thread has failed with: user error (Thread " + returnedOn +
                                " has unexpectedly finished)",
                            "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
}

TEST_F(BotThreadsTest, WhenBothFailOnlyTheErrorOfTheFirstLineLeaves) {
    const BotThreadBody jobs = [](std::stop_token) { throw std::runtime_error("jobs"); };
    const BotThreadBody listener = [](std::stop_token) { throw std::runtime_error("listener"); };

    std::exception_ptr left = endOf(jobs, listener);

    std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR Corvane.Bot: The thread has failed with: " + textOf(left));
}

TEST_F(BotThreadsTest, AHomeserverRequestInProgressIsCancelled) {
    // The request would wait a minute for its answer; the other body fails once it has arrived.
    e2e::HomeserverDouble server;
    // An answer that came after all would fail the body with its status, not as cancelled.
    e2e::ScriptedResponse slow = e2e::ScriptedResponse::json(500, "{}");
    slow.delay = std::chrono::minutes(1);
    server.on("GET", "/slow", slow);
    const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(
        HomeServer{server.homeServer()},
        matrixapi::detail::makeCurlTransportTrusting(matrixapi::RequestOptions{Seconds{120}}, server.caCertificatePem()));
    const BotThreadBody requesting = [&](std::stop_token) {
        matrixapi::sendClientRequest(client, matrixapi::jsonRequest("GET", {"slow"}), 200, true);
    };
    const BotThreadBody failing = [&](std::stop_token) {
        if (!server.waitForRequests(1, std::chrono::seconds(30))) throw std::runtime_error("no request arrived");
        throw std::runtime_error("stop now");
    };

    std::exception_ptr left = endOf(failing, requesting);

    EXPECT_EQ(textOf(left), "stop now");
    EXPECT_THAT(failureLines(), ElementsAre("ERROR Corvane.Bot: The thread has failed with: stop now",
                                            "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
}

TEST_F(BotThreadsTest, AnInterruptCancelsBothThreadsAndLeavesAsInterrupted) {
    // The interrupt comes from one of the threads, as a terminal's would come from outside:
    // to the process, while both threads wait.
    const BotThreadBody interrupting = [](std::stop_token stop) {
        ::kill(::getpid(), SIGINT);
        waitForStop(stop);
    };
    const BotThreadBody waiting = [](std::stop_token stop) { waitForStop(stop); };

    std::exception_ptr left = endOf(interrupting, waiting);

    EXPECT_EQ(textOf(left), Interrupted().what());
    EXPECT_THAT(failureLines(), ElementsAre("ERROR Corvane.Bot: The thread has failed with: AsyncCancelled",
                                            "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
}

}  // namespace
}  // namespace corvane::bot
