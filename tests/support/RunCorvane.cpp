#include "support/RunCorvane.h"

#include "support/TempDir.h"
#include "support/TestTls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <cstddef>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::e2e {

namespace {

// The step of the child's set-up that failed, reported to the parent before exec.
enum class ChildStage : int { Unshare = 1, MakePrivate, BindCertificates, HideProc, ChangeDirectory, SetLimit, DenyKcmp, Exec };

struct ChildFailure {
    ChildStage stage;
    int error;
};

const char* stageText(ChildStage stage) {
    switch (stage) {
        case ChildStage::Unshare: return "unshare(CLONE_NEWNS)";
        case ChildStage::MakePrivate: return "making the mounts of / private";
        case ChildStage::BindCertificates: return "bind-mounting the certificate directory";
        case ChildStage::SetLimit: return "setting a resource limit";
        case ChildStage::DenyKcmp: return "installing a seccomp filter that denies kcmp";
        case ChildStage::HideProc: return "mounting an empty file system over /proc";
        case ChildStage::ChangeDirectory: return "changing to the working directory";
        case ChildStage::Exec: return "execve";
    }
    return "set-up";
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Above the three standard descriptors even when the test runs with one of them closed, so
// that the child's dup2 calls cannot overwrite each other.
Fd highDescriptor(int fd) {
    if (fd >= 3) return Fd(fd);
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    if (moved < 0) throw std::runtime_error(std::string("fcntl: ") + std::strerror(saved));
    return Fd(moved);
}

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    Fd read(fds[0]);
    Fd write(fds[1]);
    return Pipe{highDescriptor(read.release()), highDescriptor(write.release())};
}

// A copy of the test's descriptor fd, above the three standard descriptors.
Fd copyOf(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw std::runtime_error(std::string("fcntl: ") + std::strerror(errno));
    return Fd(copy);
}

// A connected pair of Unix stream sockets in place of a pipe, its ends named as a pipe's: the child
// writes into write for its standard output, the test for its standard input.
Pipe makeSocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    Fd read(fds[0]);
    Fd write(fds[1]);
    return Pipe{highDescriptor(read.release()), highDescriptor(write.release())};
}

// Ends a child whose set-up failed, saying which step to statusFd where there is one (not -1);
// async-signal-safe, as the child's whole set-up.
[[noreturn]] void childFail(int statusFd, ChildStage stage) {
    ChildFailure failure{stage, errno};
    if (statusFd >= 0) {
        [[maybe_unused]] auto written = ::write(statusFd, &failure, sizeof failure);
    }
    ::_exit(127);
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> childEnvironment(const RunRequest& request) {
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
    // Sanitizer settings of the test run apply to the child too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    env.insert(env.end(), request.environment.begin(), request.environment.end());
    return env;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Feeds standard input and collects both outputs until the child closes them or time runs out.
void exchange(pid_t pid, Fd& input, const std::string& inputText, Fd& output, Fd& error, RunResult& result,
              std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t written = 0;
    if (inputText.empty()) input.reset();
    if (input.get() >= 0) setNonBlocking(input.get());
    char buffer[65536];
    while (output.get() >= 0 || error.get() >= 0) {
        std::vector<pollfd> fds;
        if (output.get() >= 0) fds.push_back({output.get(), POLLIN, 0});
        if (error.get() >= 0) fds.push_back({error.get(), POLLIN, 0});
        if (input.get() >= 0) fds.push_back({input.get(), POLLOUT, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!result.timedOut) {
                result.timedOut = true;
                ::kill(pid, SIGKILL);
                // Give the pipes a moment to close after the kill.
                deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                continue;
            }
            break;
        }
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == input.get()) {
                ssize_t n = ::write(p.fd, inputText.data() + written, inputText.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) input.reset();  // the child closed it
                if (written == inputText.size()) input.reset();
                continue;
            }
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                (p.fd == output.get() ? result.standardOutput : result.standardError).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                (p.fd == output.get() ? output : error).reset();
            }
        }
    }
}

// The child's certificate directory, laid out as Debian's update-ca-certificates (or `openssl
// rehash`) leaves it: the system's entries copied as they are (links stay links), the bundle, and
// each test CA in a file of its own with a link named by its subject hash.
void fillCertificateDirectory(const TempDir& dir, const RunRequest& request) {
    const bool inBundle = request.testCaPlace != TestCaPlace::HashedNamesOnly;
    const bool hashed = request.testCaPlace != TestCaPlace::BundleOnly;
    if (request.systemHashedNames != SystemHashedNames::None) {
        const bool dangling = request.systemHashedNames == SystemHashedNames::Dangling;
        for (const auto& entry : std::filesystem::directory_iterator(kSystemCaDirectory)) {
            if (entry.path() == kSystemCaBundle) continue;
            // Debian's names by hash link to names beside them, which link into its data tree.
            const bool hashedName =
                entry.is_symlink() && !std::filesystem::read_symlink(entry.path()).has_parent_path();
            if (dangling && !hashedName) continue;
            const std::string name = entry.path().filename().string();
            const bool rewritten = request.systemHashedNames == SystemHashedNames::CutShort ||
                                   request.systemHashedNames == SystemHashedNames::EndLineRunsOn;
            if (rewritten && !hashedName && entry.is_regular_file()) {
                dir.write(name, systemCaFileAs(request.systemHashedNames, readFileBytes(entry.path())));
                continue;
            }
            std::filesystem::copy(entry.path(), dir / name, std::filesystem::copy_options::copy_symlinks);
        }
    }
    std::string bundle = readFileBytes(kSystemCaBundle);
    for (std::size_t i = 0; i < request.trustedCaPems.size(); ++i) {
        const std::string& pem = request.trustedCaPems[i];
        if (inBundle) bundle += "\n" + pem;
        if (!hashed) continue;
        const std::string file = "corvane-test-ca-" + std::to_string(i) + ".pem";
        dir.write(file, pem);
        const std::string hash = subjectHashOf(pem);
        int n = 0;
        while (std::filesystem::exists(std::filesystem::symlink_status(dir / (hash + "." + std::to_string(n))))) ++n;
        std::filesystem::create_symlink(file, dir / (hash + "." + std::to_string(n)));
    }
    dir.write("ca-certificates.crt", bundle);
}

// A seccomp filter under which kcmp(2) fails with EPERM and every other call goes on, kept across
// exec; false where it cannot be installed. Async-signal-safe.
bool denyKcmp() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kcmp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

struct TestTrustStart::Plan {
    TempDir certificates{"corvane-e2e-trust"};
    std::string certificatePath;
    std::string program;
    std::vector<std::string> argTexts;
    std::vector<std::string> envTexts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string workingDirectory;
    std::optional<rlim_t> fileSizeLimit;
    std::optional<rlim_t> stackLimit;
    bool coreDumpsAllowed = false;
    bool withoutProc = false;
    bool kcmpDenied = false;
};

TestTrustStart::TestTrustStart(const std::filesystem::path& program, const RunRequest& request)
    : plan_(std::make_unique<Plan>()) {
    fillCertificateDirectory(plan_->certificates, request);
    plan_->certificatePath = plan_->certificates.path().string();
    plan_->program = program.string();
    plan_->argTexts = {plan_->program};
    plan_->argTexts.insert(plan_->argTexts.end(), request.args.begin(), request.args.end());
    plan_->envTexts = childEnvironment(request);
    plan_->argv = pointersTo(plan_->argTexts);
    plan_->envp = pointersTo(plan_->envTexts);
    plan_->workingDirectory = request.workingDirectory.string();
    plan_->fileSizeLimit = request.fileSizeLimit;
    plan_->stackLimit = request.stackLimit;
    plan_->coreDumpsAllowed = request.coreDumpsAllowed;
    plan_->withoutProc = request.withoutProc;
    plan_->kcmpDenied = request.kcmpDenied;
}

TestTrustStart::~TestTrustStart() = default;

// Only async-signal-safe calls from here to exec: the parent has other threads.
void TestTrustStart::exec(int standardInput, int standardOutput, int standardError, int statusFd) const {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The program takes an interrupt, a termination request and a hang-up as from a terminal or
    // a service manager, even when the test runner ignores them (under nohup, or as a background
    // job of a script), as its children would inherit.
    // The same for the other signals the tests send, and for a file-size limit reached.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ})
        ::signal(signalNumber, SIG_DFL);
    // A quit (SIGQUIT, Ctrl-\) would otherwise leave a core file in the working directory, unless
    // the test allows core dumps.
    const rlimit core = plan_->coreDumpsAllowed ? rlimit{RLIM_INFINITY, RLIM_INFINITY} : rlimit{0, 0};
    if (::setrlimit(RLIMIT_CORE, &core) != 0) childFail(statusFd, ChildStage::SetLimit);
    if (::unshare(CLONE_NEWNS) != 0) childFail(statusFd, ChildStage::Unshare);
    // Without this the bind mount could propagate back to the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) childFail(statusFd, ChildStage::MakePrivate);
    if (::mount(plan_->certificatePath.c_str(), kSystemCaDirectory, nullptr, MS_BIND, nullptr) != 0)
        childFail(statusFd, ChildStage::BindCertificates);
    if (plan_->withoutProc && ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        childFail(statusFd, ChildStage::HideProc);
    if (!plan_->workingDirectory.empty() && ::chdir(plan_->workingDirectory.c_str()) != 0)
        childFail(statusFd, ChildStage::ChangeDirectory);
    if (::dup2(standardInput, 0) < 0 || ::dup2(standardOutput, 1) < 0 || ::dup2(standardError, 2) < 0)
        childFail(statusFd, ChildStage::Exec);
    // Descriptors the test process left inheritable (sockets of the homeserver double, say)
    // must not live on in the child.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (plan_->fileSizeLimit) {
        const rlimit limit{*plan_->fileSizeLimit, *plan_->fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) childFail(statusFd, ChildStage::SetLimit);
    }
    if (plan_->stackLimit) {
        const rlimit limit{*plan_->stackLimit, *plan_->stackLimit};
        if (::setrlimit(RLIMIT_STACK, &limit) != 0) childFail(statusFd, ChildStage::SetLimit);
    }
    if (plan_->kcmpDenied && !denyKcmp()) childFail(statusFd, ChildStage::DenyKcmp);
    ::execve(plan_->program.c_str(), plan_->argv.data(), plan_->envp.data());
    childFail(statusFd, ChildStage::Exec);
}

namespace {

RunResult run(const std::filesystem::path& program, const RunRequest& request) {
    const TestTrustStart start(program, request);
    Pipe input = request.standardInputDescriptor >= 0 ? Pipe{copyOf(request.standardInputDescriptor), Fd()}
                 : request.standardInputSocket       ? makeSocketPair()
                                                     : makePipe();
    Pipe output = request.standardOutputDescriptor >= 0 ? Pipe{Fd(), copyOf(request.standardOutputDescriptor)}
                  : request.standardOutputSocket       ? makeSocketPair()
                                                       : makePipe();
    Pipe error = makePipe();
    Pipe status = makePipe();

    // Writing to a child that has already exited must not kill the test.
    static const bool sigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipeIgnored;

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) start.exec(input.read.get(), output.write.get(), error.write.get(), status.write.get());

    input.read.reset();
    output.write.reset();
    if (request.standardOutputClosed) output.read.reset();
    error.write.reset();
    if (request.standardErrorClosed) error.read.reset();
    status.write.reset();

    RunResult result;
    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(status.read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored;
        ::waitpid(pid, &ignored, 0);
        throw std::runtime_error(std::string("starting ") + program.string() + ": " + stageText(failure.stage) + ": " +
                                 std::strerror(failure.error));
    }

    std::thread alongside;
    if (request.whileRunning) alongside = std::thread([&] { request.whileRunning(pid); });
    exchange(pid, input.write, request.standardInput, output.read, error.read, result, request.timeout);
    // Joined before the child is reaped, so that its process ID cannot have been reused.
    if (alongside.joinable()) alongside.join();

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.exitCode = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) {
        result.termSignal = WTERMSIG(wstatus);
        result.coreDumped = WCOREDUMP(wstatus);
    }
    return result;
}

std::optional<std::string> probeTrustNamespace() {
    if (::geteuid() != 0) return "not running as root";
    if (!std::filesystem::exists(kSystemCaBundle)) return std::string("no system CA bundle at ") + kSystemCaBundle;
    if (!std::filesystem::is_directory(kSystemCaDirectory))
        return std::string("no system certificate directory at ") + kSystemCaDirectory;
    // A child that exits at once does the same mounts as a real run.
    RunRequest request;
    request.timeout = std::chrono::seconds(10);
    try {
        RunResult result = run("/bin/true", request);
        if (result.exitCode != 0) return "a probe child in its own mount namespace failed";
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

}  // namespace

std::string systemCaFileAs(SystemHashedNames systemHashedNames, const std::string& content) {
    if (systemHashedNames == SystemHashedNames::CutShort) return content.substr(0, content.size() / 2);
    if (systemHashedNames != SystemHashedNames::EndLineRunsOn) return content;
    constexpr std::string_view endLine = "-----END CERTIFICATE-----";
    const std::size_t end = content.find(endLine);
    if (end == std::string::npos) return content;
    return content.substr(0, end + endLine.size()) + " (Mozilla)" + content.substr(end + endLine.size());
}

std::vector<std::string> RunResult::errorLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < standardError.size()) {
        std::size_t end = standardError.find('\n', start);
        if (end == std::string::npos) end = standardError.size();
        lines.push_back(standardError.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

RunResult runWithTestTrust(const std::filesystem::path& program, const RunRequest& request) {
    return run(program, request);
}

RunResult runCorvane(const RunRequest& request) { return runWithTestTrust(CORVANE_BINARY, request); }

RunResult runCorvaneRedirected(const std::string& redirections, RunRequest request) {
    request.args.insert(request.args.begin(), {"-c", "exec \"$0\" \"$@\" " + redirections, CORVANE_BINARY});
    return runWithTestTrust("/bin/sh", request);
}

std::optional<std::string> trustNamespaceUnavailable() {
    static const std::optional<std::string> why = probeTrustNamespace();
    return why;
}

bool runningUnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace corvane::e2e
