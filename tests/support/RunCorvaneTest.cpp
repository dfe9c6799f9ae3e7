// Self-tests of the child-process runner and its private trust namespace.

#include "support/RunCorvane.h"
#include "support/TempDir.h"
#include "support/TestTls.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace corvane::e2e {
namespace {

// Runs a shell in the child once per combination of places and compares what it reads at three
// paths with what the test works out from outside the namespace. The outside reads before and
// after the loop show that the mounts stay in the child.
TEST(RunCorvaneTest, TheChildSeesTheTestCaInTheSystemStoreAndNothingOutsideChanges) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    TestCertificateAuthority ca;
    const std::string bundle = readFileBytes(kSystemCaBundle);
    // The name OpenSSL looks a CA up by: the hash of its subject, then .0 for the first
    // certificate with that hash.
    const std::string hashedName = std::string(kSystemCaDirectory) + "/" + subjectHashOf(ca.certificatePem()) + ".0";
    // Takes whichever .0 entry the directory yields first, since one system CA is enough to tell
    // what became of the rest. An empty string means there was none.
    const auto systemHashedName = [] {
        for (const auto& entry : std::filesystem::directory_iterator(kSystemCaDirectory))
            if (entry.path().filename().string().ends_with(".0")) return entry.path().string();
        return std::string();
    }();
    // Were the name there already, the child's finding it would prove nothing, and neither would
    // its absence at the end.
    ASSERT_FALSE(std::filesystem::exists(hashedName));
    ASSERT_NE(systemHashedName, "");

    struct Case {
        TestCaPlace place;
        SystemHashedNames systemHashedNames;
        std::string bundle;
        bool hashed;
    };
    for (const Case& c : std::vector<Case>{
             {TestCaPlace::BundleAndHashedNames, SystemHashedNames::Leading, bundle + "\n" + ca.certificatePem(), true},
             {TestCaPlace::BundleOnly, SystemHashedNames::None, bundle + "\n" + ca.certificatePem(), false},
             {TestCaPlace::HashedNamesOnly, SystemHashedNames::Leading, bundle, true},
             {TestCaPlace::BundleOnly, SystemHashedNames::Dangling, bundle + "\n" + ca.certificatePem(), false},
             {TestCaPlace::BundleOnly, SystemHashedNames::CutShort, bundle + "\n" + ca.certificatePem(), false},
             {TestCaPlace::BundleOnly, SystemHashedNames::EndLineRunsOn, bundle + "\n" + ca.certificatePem(), false},
         }) {
        SCOPED_TRACE(static_cast<int>(c.place));
        // The shell takes the words after its script as $0, $1 and $2. A missing or dangling file
        // leaves nothing before its bar, and the closing true keeps the exit status 0 when the
        // name is no link.
        RunRequest request;
        // The bundle, then the test CA by its hashed name, then a system CA by its own, and
        // whether that name is there at all.
        request.args = {"-c",
                        "cat \"$0\"; echo '|'; cat \"$1\" 2>/dev/null; echo '|'; cat \"$2\" 2>/dev/null; echo '|'; "
                        "test -L \"$2\" && echo named; true",
                        kSystemCaBundle, hashedName, systemHashedName};
        request.trustedCaPems = {ca.certificatePem()};
        request.testCaPlace = c.place;
        request.systemHashedNames = c.systemHashedNames;
        RunResult result = runWithTestTrust("/bin/sh", request);

        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        const std::string systemCa = readFileBytes(systemHashedName);
        // Dangling and None both give empty content; only the "named" line tells them apart, as
        // test -L looks at the link itself and not at its target.
        const bool systemCaKept =
            c.systemHashedNames != SystemHashedNames::Dangling && c.systemHashedNames != SystemHashedNames::None;
        const std::string systemCaSeen = systemCaKept ? systemCaFileAs(c.systemHashedNames, systemCa) : "";
        // For BundleOnly with Dangling this is the bundle, a line feed and the test CA, a bar,
        // nothing, a bar, nothing, a bar, then "named", each bar ending its line.
        EXPECT_EQ(result.standardOutput,
                  c.bundle + "|\n" + (c.hashed ? ca.certificatePem() : "") + "|\n" + systemCaSeen + "|\n" +
                      (c.systemHashedNames != SystemHashedNames::None ? "named\n" : ""));
    }
    EXPECT_EQ(readFileBytes(kSystemCaBundle), bundle);
    EXPECT_FALSE(std::filesystem::exists(hashedName));
}

TEST(RunCorvaneTest, FeedsStandardInputAndCollectsOutputsAndExitStatus) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    TempDir dir("corvane-run-test");
    RunRequest request;
    // "two" has no line feed, so the output of pwd joins it and errorLines() gives two lines, not
    // three. The exit status 3 cannot be mistaken for success or for the 127 of a failed start.
    request.args = {"-c", "cat; printf 'one\\ntwo' >&2; pwd >&2; printf '%s' \"$CORVANE_PROBE\"; exit 3"};
    // cat echoes the input while it is still being written, so a runner that wrote all of it
    // before reading any output would block along with the child.
    request.standardInput = std::string(200000, 'x');  // more than a pipe holds
    request.workingDirectory = dir.path();
    request.environment = {"CORVANE_PROBE=set"};
    RunResult result = runWithTestTrust("/bin/sh", request);

    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, std::string(200000, 'x') + "set");
    EXPECT_EQ(result.errorLines(), (std::vector<std::string>{"one", "two" + dir.path().string()}));
}

// A child without /proc finds it empty, and the test's own is untouched.
TEST(RunCorvaneTest, AChildWithoutProcFindsItEmpty) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    RunRequest request;
    // ls -A leaves out . and .., so an empty /proc prints nothing and "none" is the whole output.
    // Any entry at all would come before it.
    request.args = {"-c", "ls -A /proc; test -e /proc/self || echo none"};
    request.withoutProc = true;
    RunResult result = runWithTestTrust("/bin/sh", request);

    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "none\n");
    EXPECT_TRUE(std::filesystem::exists("/proc/self/fd"));
}

TEST(RunCorvaneTest, AChildThatOutlivesItsTimeoutIsKilled) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    RunRequest request;
    // Thirty seconds against a limit of 200 ms: the sleep cannot end by itself first.
    request.args = {"30"};
    request.timeout = std::chrono::milliseconds(200);
    RunResult result = runWithTestTrust("/bin/sleep", request);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.termSignal, SIGKILL);
}

// Under nohup, or as a background job of a script, the tests run with these signals ignored, and a
// child would inherit that: the program must still take each signal a test sends it.
TEST(RunCorvaneTest, TheChildTakesEachSignalATestSendsItEvenWhenTheTestsIgnoreIt) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    // SIGPIPE is left out, though the runner resets it too.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(::sigaction(signalNumber, &ignore, &previous), 0);
        RunRequest request;
        request.args = {"30"};
        // Bounds the run if the signal is ignored after all: the child is then killed with
        // SIGKILL, and both expectations below fail.
        request.timeout = std::chrono::seconds(5);
        request.whileRunning = [&](pid_t child) { ::kill(child, signalNumber); };
        // The ignoring disposition stays in place until the run is over, because the child
        // inherits it when it is started. It is put back before the expectations, so later tests
        // find the old one.
        RunResult result = runWithTestTrust("/bin/sleep", request);
        ::sigaction(signalNumber, &previous, nullptr);

        EXPECT_EQ(result.termSignal, signalNumber);
        EXPECT_FALSE(result.timedOut);
    }
}

// The program is missing only when the child tries to exec it, so the failure has to travel back
// to the test process to become an exception, rather than pass for a run with exit status 127.
TEST(RunCorvaneTest, AProgramThatCannotBeStartedIsReported) {
    CORVANE_REQUIRE_TRUST_NAMESPACE();
    EXPECT_THROW(runWithTestTrust("/nonexistent/program", RunRequest{}), std::runtime_error);
}

}  // namespace
}  // namespace corvane::e2e
