// Self-tests of the child-process runner and its private trust namespace.

#include "support/RunCorvane.h"
#include "support/TempDir.h"
#include "support/TestTls.h"

#include <gtest/gtest.h>

#include <csignal>

namespace corvane::e2e {
namespace {

TEST(RunCorvaneTest, TheChildSeesTheTestCaInTheSystemBundleAndNothingOutsideChanges) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    TestCertificateAuthority ca;
    std::string before = readFileBytes(kSystemCaBundle);

    RunRequest request;
    request.args = {kSystemCaBundle};
    request.trustedCaPems = {ca.certificatePem()};
    RunResult result = runWithTestTrust("/bin/cat", request);

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, before + "\n" + ca.certificatePem());
    EXPECT_EQ(readFileBytes(kSystemCaBundle), before);
}

TEST(RunCorvaneTest, FeedsStandardInputAndCollectsOutputsAndExitStatus) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    TempDir dir("corvane-run-test");
    RunRequest request;
    request.args = {"-c", "cat; printf 'one\\ntwo' >&2; pwd >&2; printf '%s' \"$CORVANE_PROBE\"; exit 3"};
    request.standardInput = std::string(200000, 'x');  // more than a pipe holds
    request.workingDirectory = dir.path();
    request.environment = {"CORVANE_PROBE=set"};
    RunResult result = runWithTestTrust("/bin/sh", request);

    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, std::string(200000, 'x') + "set");
    EXPECT_EQ(result.errorLines(), (std::vector<std::string>{"one", "two" + dir.path().string()}));
}

TEST(RunCorvaneTest, AChildThatOutlivesItsTimeoutIsKilled) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    RunRequest request;
    request.args = {"30"};
    request.timeout = std::chrono::milliseconds(200);
    RunResult result = runWithTestTrust("/bin/sleep", request);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.termSignal, SIGKILL);
}

TEST(RunCorvaneTest, AProgramThatCannotBeStartedIsReported) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    EXPECT_THROW(runWithTestTrust("/nonexistent/program", RunRequest{}), std::runtime_error);
}

}  // namespace
}  // namespace corvane::e2e
