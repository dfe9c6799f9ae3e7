#include "support/SignalAtFsync.h"

#include <climits>
#include <fcntl.h>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// The text at address in the thread's memory, up to its NUL; read a page at most at a time, so
// that the read never runs into an unmapped page past it.
std::string textAt(pid_t thread, std::uint64_t address) {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::string text;
    while (text.size() < PATH_MAX) {
        std::string piece(page - address % page, '\0');
        iovec local{piece.data(), piece.size()};
        iovec remote{reinterpret_cast<void*>(address), piece.size()};
        if (::process_vm_readv(thread, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece.size()))
            failTracing("process_vm_readv");
        const std::size_t end = piece.find('\0');
        text += piece.substr(0, end);
        if (end != std::string::npos) break;
        address += piece.size();
    }
    return text;
}

}  // namespace

SignalledRun runSignalledAtFirstFsync(const std::function<int()>& body, int signalNumber) {
    return runActingAtFirstCall(
        body, signalNumber,
        [](const CallStop& stop) {
            return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && stop.call.entry.nr == SYS_fsync;
        },
        [&](pid_t child) { ::kill(child, signalNumber); });
}

SignalledRun runActingAtFirstOpen(const std::function<int()>& body, const std::string& path,
                                  const std::function<void()>& act) {
    return runActingAtOpen(body, path, 1, act);
}

namespace {

// Acts at the occurrence-th entry of the call, whose second argument is a path (openat,
// newfstatat), for path given whole or as its last name from a directory's descriptor. An open
// with O_PATH, a look on the way to a name, is not counted.
SignalledRun runActingAtPathCall(const std::function<int()>& body, long call, const std::string& path, int occurrence,
                                 const std::function<void()>& act) {
    int seen = 0;
    return runActingAtFirstCall(
        body, 0,
        [&](const CallStop& stop) {
            if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || static_cast<long>(stop.call.entry.nr) != call) return false;
            if (call == SYS_openat && (stop.call.entry.args[2] & O_PATH) != 0) return false;
            const std::string text = textAt(stop.thread, stop.call.entry.args[1]);
            return !text.empty() && endsWithName(path, text) && ++seen == occurrence;
        },
        [&](pid_t) { act(); });
}

}  // namespace

SignalledRun runActingAtOpen(const std::function<int()>& body, const std::string& path, int occurrence,
                             const std::function<void()>& act) {
    return runActingAtPathCall(body, SYS_openat, path, occurrence, act);
}

SignalledRun runActingAtFirstOpenWhere(const std::function<int()>& body,
                                       const std::function<bool(const std::string& path, int flags)>& accept,
                                       const std::function<void()>& act) {
    return runActingAtFirstCall(
        body, 0,
        [&](const CallStop& stop) {
            return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && stop.call.entry.nr == SYS_openat &&
                   accept(textAt(stop.thread, stop.call.entry.args[1]), static_cast<int>(stop.call.entry.args[2]));
        },
        [&](pid_t) { act(); });
}

bool endsWithName(const std::string& path, const std::string& name) {
    return path == name || path.ends_with("/" + name);
}

SignalledRun runActingAtFirstStat(const std::function<int()>& body, const std::string& path,
                                  const std::function<void()>& act) {
    return runActingAtPathCall(body, SYS_newfstatat, path, 1, act);
}

}  // namespace corvane::testing
