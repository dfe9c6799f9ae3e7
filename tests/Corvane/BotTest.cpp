// The request handler: the client's time-out rule, the client it makes for the credentials'
// homeserver, the authorisation it hands on, and its log line.

#include "Corvane/Bot.h"

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace corvane::bot {
namespace {

using matrixapi::testing::CapturedLog;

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

}  // namespace
}  // namespace corvane::bot
