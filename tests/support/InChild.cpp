/*
 * Runs a function in a forked child and brings its text back through a pipe, so that what the
 * function does to its process stays out of the test process. The helpers that change namespaces,
 * user or capabilities act on the process that calls them and return false on failure, while
 * runInChild and fillUp throw. Nothing here undoes such a change, so a caller that must stay as it
 * was makes it inside the child's function.
 */
#include "support/InChild.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <string_view>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

namespace {

// Runs body in a forked child and gives the text it returns; with a bound, a child still running
// after it is killed (SIGKILL, which no signal mask holds back) and that is what is thrown.
std::string runInChild(const std::function<std::string()>& body, std::optional<std::chrono::seconds> bound) {
    int results[2];
    if (::pipe(results) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(results[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("exception in the child: ") + e.what();
            // The parent puts this text into the exception it throws for the non-zero exit status.
            [[maybe_unused]] auto written = ::write(results[1], text.data(), text.size());
            ::_exit(3);
        }
        const bool written = ::write(results[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(results[1]);
    const auto deadline = std::chrono::steady_clock::now() + bound.value_or(std::chrono::seconds(0));
    bool killed = false;
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child: a text larger than the pipe would otherwise
    // block the child's write while the parent waited for its exit.
    for (;;) {
        if (bound) {
            // Rounded up so that 0.4 ms left becomes 1 and not 0, which would count as the
            // deadline having passed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{results[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
                ::kill(child, SIGKILL);
                killed = true;
                break;
            }
        }
        const ssize_t n = ::read(results[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the text, reached once every copy of the writing end is closed; that
        // is why the parent closed its own.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(results[0]);
    int status = 0;
    // Also done after a kill, so that no zombie is left.
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
    if (killed) throw std::runtime_error("the child still ran after " + std::to_string(bound->count()) + " seconds");
    // The message carries the raw wait status: exit code 3 appears as 768, which is 3 * 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child ended with status " + std::to_string(status) + ": " + text);
    return text;
}

}  // namespace

std::string textFromChild(const std::function<std::string()>& body) { return runInChild(body, std::nullopt); }

std::string textFromChildWithin(std::chrono::seconds bound, const std::function<std::string()>& body) {
    return runInChild(body, bound);
}

bool enterPrivateMountNamespace() {
    // Making every mount private keeps later mounts from spreading back to the namespace the
    // process came from.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void fillUp(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    // Single bytes use up what is left when a whole block no longer fits.
    while (::write(fd, block.data(), 1) > 0) {}
    ::close(fd);
}

bool becomeNobody() {
    constexpr uid_t nobody = 65534;
    // The user ID goes last: once it is no longer root's, the process may not change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
           ::setresuid(nobody, nobody, nobody) == 0;
}

bool dropFileOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const unsigned int kept = ~(1u << (capability % 32));
        // Each set is split into 32-bit words: CAP_DAC_OVERRIDE, number 1, is bit 1 of word 0.
        sets[capability / 32].effective &= kept;
        sets[capability / 32].permitted &= kept;
        sets[capability / 32].inheritable &= kept;
    }
    return ::syscall(SYS_capset, &header, sets) == 0;
}

namespace {

// Writes text to the file at path in one write, as a user namespace's map takes it.
bool writeAtOnce(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the condition, so the descriptor is closed even when the write failed.
    return ::close(fd) == 0 && written;
}

}  // namespace

// The helper is forked before unshare and so stays in the old namespace. It waits for one byte
// saying that the new namespace exists, writes the maps, and its exit status tells whether that
// worked.
bool enterUserNamespace(const std::string& uidMap, const std::string& gidMap) {
    int entered[2];
    if (::pipe(entered) != 0) return false;
    // Taken before the fork, since the helper must write the maps of this process and not its own.
    const std::string maps = "/proc/" + std::to_string(::getpid()) + "/";
    const pid_t helper = ::fork();
    if (helper < 0) return false;
    if (helper == 0) {
        // Root outside the namespace may write maps of any number of ranges, which a process
        // inside may not.
        ::close(entered[1]);
        char byte = 0;
        // If unshare fails, the parent closes its end unwritten and this read gives 0, so the
        // helper exits instead of waiting for ever.
        const bool ready = ::read(entered[0], &byte, 1) == 1;
        const bool written =
            ready && writeAtOnce((maps + "uid_map").c_str(), uidMap) && writeAtOnce((maps + "gid_map").c_str(), gidMap);
        ::_exit(written ? 0 : 1);
    }
    ::close(entered[0]);
    const bool unshared = ::unshare(CLONE_NEWUSER) == 0 && ::write(entered[1], "x", 1) == 1;
    ::close(entered[1]);
    int status = 0;
    // waitpid comes first, so the helper is reaped even when unshare failed.
    return ::waitpid(helper, &status, 0) == helper && unshared && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane::testing
