// The bot start-up: the request handler (the client's time-out rule, the client it makes for
// the credentials' homeserver, the authorisation it hands on, its log line) and the supervision
// of the daemon's two threads, run with stub bodies.

#include "Corvane/Bot.h"

#include "Corvane/Bot/EventsListener/EventTokenFile.h"
#include "Corvane/Bot/Jobs/Queue.h"
#include "Corvane/Bot/Retry.h"
#include "Corvane/Errors.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "Corvane/MatrixApi/CurlTransport.h"
#include "support/FailureText.h"
#include "support/HomeserverDouble.h"
#include "support/LogLines.h"
#include "support/SignalAtFsync.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane::bot {
namespace {

using e2e::LogEntry;
using matrixapi::testing::CapturedLog;
using ::testing::ElementsAre;

TEST(RequestHandlerTimeoutTest, ThreeHalvesToTheNearestWholeSecondWithHalvesToEven) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t given;
        std::int64_t expected;
    };
    for (const Case& c : std::vector<Case>{{60, 90},
                                           {61, 92},  // 91.5
                                           {30, 45},
                                           {1, 2},   // 1.5
                                           {3, 4},   // 4.5
                                           {5, 8},   // 7.5
                                           {7, 10},  // 10.5
                                           {0, 0},
                                           {-1, -2},  // -1.5
                                           {-3, -4},  // -4.5
                                           {-5, -8},
                                           {-60, -90},
                                           {6148914691236517204, kMax - 1}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(requestHandlerTimeout(EventsTimeout{Seconds{c.given}}), Seconds{c.expected});
    }
}

TEST(RequestHandlerTimeoutTest, AResultBeyond64BitsIsRefused) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // 6148914691236517205 × 3/2 is kMax + 0.5, whose even neighbour is kMax + 1.
    for (std::int64_t given : {std::int64_t{6148914691236517205}, kMax, kMin, std::int64_t{-6148914691236517206}}) {
        SCOPED_TRACE(given);
        EXPECT_THROW(requestHandlerTimeout(EventsTimeout{Seconds{given}}), std::overflow_error);
    }
}

TEST(MakeRequestHandlerTest, MakesOneClientForTheCredentialsAndHandsOnTheAuthorisation) {
    CapturedLog log;
    const auth::Credentials credentials{Username{"bot"}, HomeServer{"hs \"one\".example:8448"},
                                        AccessToken{"secret-token-42"}};
    std::vector<std::pair<matrixapi::RequestOptions, HomeServer>> made;
    auth::MatrixApiClientFactory factory = [&](const matrixapi::RequestOptions& options, const HomeServer& homeServer) {
        made.emplace_back(options, homeServer);
        matrixapi::testing::FakeTransport transport;
        return matrixapi::newMatrixApiClientWithTransport(HomeServer{"example.org"}, transport.transport());
    };

    const std::string result = makeRequestHandlerWith(
        factory, credentials, EventsTimeout{Seconds{30}},
        [&](const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
            EXPECT_EQ(client.baseUrl.baseUrlHost, "example.org");
            const matrixapi::Request request = auth::applyAuthorization(authorization, matrixapi::Request{});
            EXPECT_EQ(request.requestHeaders,
                      (std::vector<matrixapi::Header>{{"Authorization", "Bearer secret-token-42"}}));
            return std::string("continuation result");
        });

    EXPECT_EQ(result, "continuation result");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, matrixapi::RequestOptions{Seconds{45}});
    EXPECT_EQ(made[0].second, credentials.credentialsHomeServer);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("][DEBUG][Corvane.Bot:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("] Creating request handler for \"hs \\\"one\\\".example:8448\"…\n"), std::string::npos)
        << lines[0];
    EXPECT_EQ(log.all().find("secret-token-42"), std::string::npos);
}

TEST(MakeRequestHandlerTest, FailuresOfTheClientAndOfTheContinuationPassUnchanged) {
    CapturedLog log;
    const auth::Credentials credentials{Username{"bot"}, HomeServer{"example.org"}, AccessToken{"t"}};
    bool continued = false;
    auth::MatrixApiClientFactory refusing = [](const matrixapi::RequestOptions&,
                                               const HomeServer&) -> matrixapi::MatrixApiClient {
        throw matrixapi::InvalidBaseUrl("https://bad host");
    };
    EXPECT_EQ(testing::failureOf([&] {
                  makeRequestHandlerWith(refusing, credentials, EventsTimeout{Seconds{30}},
                                         [&](const auto&, const auto&) { continued = true; });
              }),
              "Invalid base URL: https://bad host");
    EXPECT_FALSE(continued);

    EXPECT_THROW(makeRequestHandler(credentials, EventsTimeout{Seconds{30}},
                                    [](const auto&, const auto&) { throw std::runtime_error("inner"); }),
                 std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Thread supervision

// Waits until stop is requested, then returns as a loop that checks its token would.
void waitForStop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

class BotThreadsTest : public ::testing::Test {
protected:
    CapturedLog log;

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

TEST_F(BotThreadsTest, ABodyBlockedInTheQueueThePauseOrARequestIsCancelled) {
    // Each blocked body would wait a minute or for ever; the other body fails once it is blocked.
    // The blocked bodies watch the thread's own token, as the daemon's loops do.
    e2e::HomeserverDouble server;
    // An answer that came after all would fail the body with its status, not as cancelled.
    e2e::ScriptedResponse slow = e2e::ScriptedResponse::json(500, "{}");
    slow.delay = std::chrono::minutes(1);
    std::atomic<bool> blocking{false};
    server.onCall("GET", "/slow", [&](const e2e::RecordedRequest&) {
        blocking = true;  // the request has arrived and waits for its answer
        return slow;
    });
    const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(
        HomeServer{server.homeServer()},
        matrixapi::detail::makeCurlTransportTrusting(matrixapi::RequestOptions{Seconds{120}}, server.caCertificatePem()));
    const jobs::BotJobsQueue queue = jobs::newBotJobsQueue();

    struct Case {
        std::string name;
        BotThreadBody blocked;
    };
    const std::vector<Case> cases = {
        {"a request in progress",
         [&](std::stop_token) {
             matrixapi::sendClientRequest(client, matrixapi::jsonRequest("GET", {"slow"}), 200, true);
         }},
        {"the read of an empty jobs queue",
         [&](std::stop_token) {
             blocking = true;
             queue.botJobsQueueRead(matrixapi::currentStopToken());
         }},
        {"the pause before a retry",
         [&](std::stop_token) {
             withRetry(RetryParams{RetryLimit{1}, RetryDelay{Microseconds{60'000'000}}}, [&]() -> int {
                 blocking = true;
                 throw matrixapi::ClientError(matrixapi::ConnectionError{"refused"});
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocking = false;
        const std::size_t before = failureLines().size();
        const BotThreadBody failing = [&](std::stop_token) {
            while (!blocking) std::this_thread::yield();
            throw std::runtime_error("stop now");
        };

        std::exception_ptr left = endOf(failing, c.blocked);

        EXPECT_EQ(textOf(left), "stop now");
        std::vector<std::string> lines = failureLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_THAT(lines, ElementsAre("ERROR Corvane.Bot: The thread has failed with: stop now",
                                       "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
    }
}

TEST_F(BotThreadsTest, AnInterruptCancelsBothThreadsAndLeavesAsInterrupted) {
    // The interrupt comes from one of the threads, as a terminal's would come from outside:
    // to the process, while both threads wait.
    const BotThreadBody interrupting = [](std::stop_token stop) {
        ::kill(::getpid(), SIGINT);
        waitForStop(stop);
    };
    const BotThreadBody waiting = [](std::stop_token stop) { waitForStop(stop); };
    // An interrupt that the test runner ignores would be ignored here too.
    struct sigaction byDefault {}, previous {};
    byDefault.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGINT, &byDefault, &previous), 0);

    std::exception_ptr left = endOf(interrupting, waiting);

    ::sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(textOf(left), Interrupted().what());
    EXPECT_THAT(failureLines(), ElementsAre("ERROR Corvane.Bot: The thread has failed with: AsyncCancelled",
                                            "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
}

TEST_F(BotThreadsTest, WhileTheThreadsStopASecondInterruptEndsTheProcessAtOnceAndAnyOtherSignalLeavesTheFirst) {
    // In a child process: one body lingers after it has been told to stop, until the second
    // signal has been sent, so the first signal leaves the child waiting for it. A second SIGINT
    // must end the child at once by the signal (without that, the child would end normally once
    // the body had finished); a second SIGTERM or SIGHUP, still pending when the threads are
    // done, must not end it before the first leaves as Interrupted (100 + its number).
    struct Case {
        const char* name;
        int first;
        int second;
        bool killed;  // by the second signal, at once; else left as Interrupted by the first
    };
    const Case cases[] = {
        {"a second interrupt", SIGINT, SIGINT, true},
        {"termination, then hang-up", SIGTERM, SIGHUP, false},
        {"hang-up, then termination", SIGHUP, SIGTERM, false},
        {"interrupt, then termination", SIGINT, SIGTERM, false},
        {"interrupt, then hang-up", SIGINT, SIGHUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2], sent[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(sent), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(sent[1]);
            // Even when the test runner ignores them (nohup ignores SIGHUP).
            for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::signal(signalNumber, SIG_DFL);
            // Held back from the start, so that only the daemon's own unblocking can let it through.
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
            const BotThreadBody lingering = [&](std::stop_token stop) {
                [[maybe_unused]] auto started = ::write(ready[1], "s", 1);
                waitForStop(stop);
                [[maybe_unused]] auto stopping = ::write(ready[1], "t", 1);
                char go = 0;
                [[maybe_unused]] auto resumed = ::read(sent[0], &go, 1);
            };
            try {
                runBotThreads(lingering, [](std::stop_token stop) { waitForStop(stop); });
            } catch (const Interrupted& interrupted) {
                ::_exit(100 + interrupted.signalNumber());
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char mark = 0;
        ASSERT_EQ(::read(ready[0], &mark, 1), 1);
        EXPECT_EQ(mark, 's');
        ::kill(child, c.first);
        ASSERT_EQ(::read(ready[0], &mark, 1), 1);
        EXPECT_EQ(mark, 't');
        // The signal is pending once kill returns; only then may the body finish. This process
        // still holds a reading end, so the write raises no SIGPIPE when the child has ended.
        ::kill(child, c.second);
        [[maybe_unused]] auto released = ::write(sent[1], "g", 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (int fd : {ready[0], sent[0], sent[1]}) ::close(fd);
        if (c.killed)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.second) << "status " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100 + c.first) << "status " << status;
    }
}

// A signal reaches the process while the listener's thread saves the event token, held where the
// save flushes its new file. No thread may be cut short by it: the save ends, the new token is in
// place with no new file left beside it, and only then are both threads stopped and the signal
// leaves as Interrupted.
TEST_F(BotThreadsTest, ASignalDuringATokenSaveStopsTheThreadsOnlyOnceTheSaveIsDone) {
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        e2e::TempDir dir;
        const std::string path = dir.write("token", R"("old")").string();
        const BotThreadBody saving = [&](std::stop_token stop) {
            writeEventTokenFile(path, EventToken{"new"});
            waitForStop(stop);
        };
        const BotThreadBody waiting = [](std::stop_token stop) { waitForStop(stop); };
        const corvane::testing::SignalledRun run = corvane::testing::runSignalledAtFirstFsync(
            [&] {
                try {
                    runBotThreads(waiting, saving);
                } catch (const Interrupted& interrupted) {
                    return 100 + interrupted.signalNumber();
                }
            },
            signalNumber);
        EXPECT_TRUE(run.signalled) << "the save ended without flushing a file";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 100 + signalNumber) << run.waitStatus;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
        EXPECT_EQ(e2e::readFileBytes(path), R"("new")");
    }
}

// A second interrupt while the threads stop, during a token save, held where the save flushes
// its new file: it ends the process by SIGINT, but only once the save is done, so that the new
// token is in place with no new file left beside it (nothing is lost either way: a batch whose
// token was not saved is handled again after a restart).
TEST_F(BotThreadsTest, ASecondInterruptDuringATokenSaveEndsTheProcessOnlyOnceTheSaveIsDone) {
    e2e::TempDir dir;
    const std::string path = dir.write("token", R"("old")").string();
    // The first signal, taken by the watch, asks the threads to stop; the save follows.
    const BotThreadBody saving = [&](std::stop_token stop) {
        ::kill(::getpid(), SIGTERM);
        waitForStop(stop);
        writeEventTokenFile(path, EventToken{"new"});
    };
    const BotThreadBody waiting = [](std::stop_token stop) { waitForStop(stop); };
    const corvane::testing::SignalledRun run = corvane::testing::runSignalledAtFirstFsync(
        [&] {
            ::signal(SIGTERM, SIG_DFL);
            try {
                runBotThreads(waiting, saving);
            } catch (const Interrupted& interrupted) {
                return 100 + interrupted.signalNumber();
            }
        },
        SIGINT);
    EXPECT_TRUE(run.signalled) << "the save ended without flushing a file";
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGINT) << run.waitStatus;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(e2e::readFileBytes(path), R"("new")");
}

// ---------------------------------------------------------------------------------------------
// The daemon

class RunBotTest : public ::testing::Test {
protected:
    CapturedLog log;
    matrixapi::testing::FakeTransport transport{&log};
    std::vector<matrixapi::RequestOptions> clientOptions;
    std::vector<std::pair<std::string, std::string>> loopsMadeWith;  // host, token of each call
    const auth::Credentials credentials{Username{"bot"}, HomeServer{"example.org"}, AccessToken{"secret-token"}};

    auth::MatrixApiClientFactory factory() {
        return [this](const matrixapi::RequestOptions& options, const HomeServer& homeServer) {
            clientOptions.push_back(options);
            return matrixapi::newMatrixApiClientWithTransport(homeServer, transport.transport());
        };
    }

    // The jobs loop fails at once with "jobs stopped"; the listener waits to be cancelled.
    BotLoopsMaker loops() {
        return [this](const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization) {
            loopsMadeWith.emplace_back(client.baseUrl.baseUrlHost, authorization.authorizationModifierToken.unAccessToken);
            return BotLoops{[](std::stop_token) { throw std::runtime_error("jobs stopped"); },
                            [](std::stop_token stop) { waitForStop(stop); }};
        };
    }

    std::string endOf(EventsTimeout timeout) {
        return testing::failureOf([&] { runBotWith(factory(), credentials, timeout, bot::BotConfig{}, loops()); });
    }

    std::vector<std::string> described() const {
        std::vector<std::string> out;
        for (const LogEntry& entry : e2e::parseLogEntries(log.all())) {
            out.push_back(entry.message.rfind("Making a client request: ", 0) == 0 ? "request" : e2e::describe(entry));
        }
        return out;
    }
};

TEST_F(RunBotTest, StartsTheThreadsOnlyAfterTheSmokeTestOverOneClient) {
    transport.answer(matrixapi::testing::jsonResponse(200, R"({"chunk":[],"start":"s","end":"e"})"));

    EXPECT_EQ(endOf(EventsTimeout{Seconds{60}}), "jobs stopped");

    EXPECT_EQ(clientOptions, std::vector<matrixapi::RequestOptions>{matrixapi::RequestOptions{Seconds{90}}});
    EXPECT_EQ(loopsMadeWith, (std::vector<std::pair<std::string, std::string>>{{"example.org", "secret-token"}}));
    EXPECT_EQ(transport.sent().size(), 1u);
    EXPECT_THAT(described(),
                ElementsAre("DEBUG Corvane.Bot: Starting the bot…",
                            "DEBUG Corvane.Bot: Bot configuration: BotConfig {botConfigReactToUsers = Nothing, "
                            "botConfigReplyToMedia = Nothing}",
                            "DEBUG Corvane.Bot: Creating request handler for \"example.org\"…",
                            "DEBUG Corvane.Bot.SmokeTest: Running a some test to make sure the bot is authenticated "
                            "and can make Matrix API calls…",
                            "request", "DEBUG Corvane.Bot: Running bot threads (jobs queue handler and room events listener)…",
                            "ERROR Corvane.Bot: The thread has failed with: jobs stopped",
                            "ERROR Corvane.Bot: The thread has failed with: AsyncCancelled"));
    EXPECT_EQ(log.all().find("secret-token"), std::string::npos);
}

TEST_F(RunBotTest, AFailedSmokeTestEndsTheDaemonBeforeAnyThread) {
    transport.answer(matrixapi::testing::jsonResponse(401, R"({"errcode":"M_UNKNOWN_TOKEN","error":"no"})"));

    const std::string failure = endOf(EventsTimeout{Seconds{60}});

    EXPECT_NE(failure.find("statusCode = 401"), std::string::npos) << failure;
    EXPECT_TRUE(loopsMadeWith.empty());
    EXPECT_EQ(transport.sent().size(), 1u);
    const std::vector<std::string> lines = described();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "request");  // neither the threads' line nor a failure line
}

}  // namespace
}  // namespace corvane::bot
