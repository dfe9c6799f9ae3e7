#pragma once
// Runs a program (by default the real corvane binary) as a child process for end-to-end tests.
// The child gets a private mount namespace in which a directory is bind-mounted over the
// system's certificate directory. It holds what the system's does, a bundle and certificates
// named by subject hash, plus the given test CAs in both, so that the program, which trusts only
// the system store, trusts the test homeserver however it looks CAs up; nothing outside the child
// changes. That needs root (CAP_SYS_ADMIN): see CORVANE_REQUIRE_TRUST_NAMESPACE. The child
// starts with no signal blocked and with SIGINT, SIGTERM, SIGHUP and SIGPIPE at their default
// dispositions, however the tests were started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane::e2e {

// The system's certificate directory on Debian, with its CAs by subject hash, and the bundle in it.
inline constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Where the child's certificate directory holds the test CAs.
enum class TestCaPlace { BundleAndHashedNames, BundleOnly, HashedNamesOnly };

// What the child's certificate directory keeps of the system's CAs beside the bundle: all of them
// as they are; the names by subject hash alone, without the files they link to, so that each
// dangles (a copy of Debian's directory without its ca-certificates data tree); the names leading
// to files cut to half their length, so that none holds a whole certificate (as a failed update
// may leave them); the names leading to files whose end line runs on into other text, which
// OpenSSL's PEM reader refuses ("bad end line"); or none.
enum class SystemHashedNames { Leading, Dangling, CutShort, EndLineRunsOn, None };

// A system CA's file as the child's directory holds it under systemHashedNames (Leading: as it is).
std::string systemCaFileAs(SystemHashedNames systemHashedNames, const std::string& content);

struct RunRequest {
    std::vector<std::string> args;          // arguments after the program name
    std::string standardInput;              // written to the child, then closed
    // Standard input is a Unix stream socket, as Node.js's child_process hands it over, rather than
    // a pipe.
    bool standardInputSocket = false;
    // A descriptor of the test's that the child gets as its standard input, in place of the pipe or
    // socket above (a FIFO that holds what its writer wrote, say); standardInput is then not
    // written. -1: none.
    int standardInputDescriptor = -1;
    // The child's /proc is an empty file system of its mount namespace, as in a chroot or a build
    // root that mounts none (see withoutProcRuns).
    bool withoutProc = false;
    // kcmp(2) fails with EPERM in the child, as container runtimes' default seccomp profiles make it
    // (and a kernel built without checkpoint/restore has none).
    bool kcmpDenied = false;
    std::vector<std::string> trustedCaPems;  // added to the system store inside the child
    TestCaPlace testCaPlace = TestCaPlace::BundleAndHashedNames;
    SystemHashedNames systemHashedNames = SystemHashedNames::Leading;
    std::filesystem::path workingDirectory;  // empty: the test's own
    // Added to a minimal environment (PATH, LANG=C.UTF-8); "NAME=value" each.
    std::vector<std::string> environment;
    // Standard output is a pipe whose reading end is closed before the child starts, so every
    // write to it fails with a broken pipe.
    bool standardOutputClosed = false;
    // Standard output is a Unix stream socket, whose peer the test reads (or closes, with
    // standardOutputClosed), rather than a pipe.
    bool standardOutputSocket = false;
    // A descriptor of the test's that the child gets as its standard output, in place of the pipe
    // or socket above (a TCP connection whose other end the test holds, say); the run then reads
    // no standard output. -1: none.
    int standardOutputDescriptor = -1;
    // The same for standard error: the child's log has no reader.
    bool standardErrorClosed = false;
    // The child's file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets it), in bytes; none when absent.
    std::optional<std::uint64_t> fileSizeLimit;
    // Whether the child's core-file limit is unlimited (`ulimit -c unlimited`, systemd's
    // LimitCORE=infinity) rather than 0, which keeps a quit sent to it from leaving a core file in its
    // working directory.
    bool coreDumpsAllowed = false;
    // The child's stack limit (RLIMIT_STACK, as `ulimit -s` or systemd's LimitSTACK= sets it), in
    // bytes; the test run's own when absent. Threads take their default stack size from it.
    std::optional<std::uint64_t> stackLimit;
    // The child is killed when it runs longer.
    std::chrono::milliseconds timeout{20000};
    // Runs on a thread of its own while the child runs, given the child's process ID (to send
    // it a signal, say); the run's result waits until it has returned.
    std::function<void(pid_t child)> whileRunning;
};

// Whether a child can run without /proc: AddressSanitizer reads it for the stacks it checks, and
// takes a binary built with it for faulty where there is none.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool withoutProcRuns = false;
#else
inline constexpr bool withoutProcRuns = true;
#endif

// Whether a child can run under a small stack limit: a sanitized build's frames take many times
// the room of a plain build's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool smallStackRuns = false;
#else
inline constexpr bool smallStackRuns = true;
#endif

struct RunResult {
    int exitCode = -1;    // -1 when the child did not exit normally
    int termSignal = 0;   // the signal that ended the child, or 0
    bool coreDumped = false;  // whether its wait status says it dumped core (WCOREDUMP)
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;

    // Standard error split at line feeds (a last line without one included).
    std::vector<std::string> errorLines() const;
};

// Runs `program` in its own mount namespace with the extended certificate directory. Throws
// std::runtime_error when the child cannot be started.
RunResult runWithTestTrust(const std::filesystem::path& program, const RunRequest& request);

// The same for the corvane binary of this build.
RunResult runCorvane(const RunRequest& request);

// A child as runWithTestTrust starts it, for a test that forks it itself (to trace it, say). Made
// in the test process before the fork, it holds the child's certificate directory (removed when it
// goes away), the program, request.args, the environment, the working directory, the file-size,
// stack and core-file limits, request.withoutProc and request.kcmpDenied; the rest of request (the
// standard descriptors, the time-out, whileRunning) is the caller's. Throws std::runtime_error when
// the directory cannot be made.
class TestTrustStart {
public:
    TestTrustStart(const std::filesystem::path& program, const RunRequest& request);
    ~TestTrustStart();
    TestTrustStart(const TestTrustStart&) = delete;
    TestTrustStart& operator=(const TestTrustStart&) = delete;

    // In the forked child only, through async-signal-safe calls alone: gives it standardInput,
    // standardOutput and standardError (each above 2) as descriptors 0, 1 and 2, the signals as
    // runWithTestTrust does, a mount namespace of its own that trusts the test CAs (with an empty
    // /proc for withoutProc), and execs the program. A step that fails ends the child with exit
    // status 127, after writing which one to statusFd (runWithTestTrust's report) unless it is -1.
    [[noreturn]] void exec(int standardInput, int standardOutput, int standardError, int statusFd = -1) const;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// runCorvane as a shell starts it with redirections (`corvane ... <&-`, say, for a closed
// standard input): through /bin/sh, which makes them and then execs corvane with request.args
// (what request gives the standard descriptors reaches the shell, before its redirections).
RunResult runCorvaneRedirected(const std::string& redirections, RunRequest request);

// Why a child cannot get its own mount namespace with a directory bind-mounted in it, or nullopt
// when it can. Probed once per process.
std::optional<std::string> trustNamespaceUnavailable();

// True when the environment variable CI is "true".
bool runningUnderCi();

}  // namespace corvane::e2e

// In a test body: skips the test when the trust namespace cannot be had, except under CI=true,
// where that is a failure (a CI run must not pass by skipping its end-to-end tests).
#define CORVANE_REQUIRE_TRUST_NAMESPACE()                                                       \
    do {                                                                                        \
        if (auto corvaneWhyNot_ = ::corvane::e2e::trustNamespaceUnavailable()) {                \
            if (::corvane::e2e::runningUnderCi()) {                                             \
                FAIL() << "end-to-end test cannot run under CI=true: " << *corvaneWhyNot_;      \
            } else {                                                                            \
                GTEST_SKIP() << "end-to-end test skipped (needs root for a private mount "      \
                                "namespace): "                                                  \
                             << *corvaneWhyNot_;                                                \
            }                                                                                   \
        }                                                                                       \
    } while (0)
