/*
 * Both runners hand runActingAtFirstCall a test of each stop of the traced child and an action
 * that sends SIGKILL. The tests count in local variables captured by reference. Cutting a long
 * write takes two stops: the count is shortened where the call enters, and the kill waits for the
 * exit of the same thread.
 */
#include "support/KillAfterCall.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// Where the file open as fd in process child now is: the "pos:" line of its fdinfo in /proc.
unsigned long long filePosition(pid_t child, unsigned long long fd) {
    std::ifstream info("/proc/" + std::to_string(child) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    unsigned long long position = 0;
    while (info >> key)
        if (key == "pos:" && info >> position) return position;
    errno = ENOENT;
    failTracing("the position of descriptor " + std::to_string(fd) + " in /proc");
}

}  // namespace

SignalledRun runKilledAfterCall(const std::function<int()>& body, int count) {
    int returned = 0;
    return runActingAtFirstCall(
        body, 0,
        [&](const CallStop& stop) { return stop.call.op == PTRACE_SYSCALL_INFO_EXIT && ++returned == count; },
        [](pid_t child) { ::kill(child, SIGKILL); });
}

SignalledRun runKilledInLongWrite(const std::function<int()>& body, int which) {
    const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    int longWrites = 0;
    pid_t cut = 0;  // the thread whose write was cut, to be killed where it returns
    return runActingAtFirstCall(
        body, 0,
        [&](const CallStop& stop) {
            if (stop.call.op == PTRACE_SYSCALL_INFO_EXIT) return stop.thread == cut;
            if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || cut != 0) return false;
            const auto& call = stop.call.entry;
            const bool write = call.nr == SYS_write || call.nr == SYS_pwrite64;
            if (!write || call.args[2] <= page || ++longWrites != which) return false;
            // At the entry nothing has been written yet, so for a plain write the position in
            // /proc is still where it will start.
            const unsigned long long offset =
                call.nr == SYS_pwrite64 ? call.args[3] : filePosition(stop.child, call.args[0]);
            // With pages of 4096 bytes, a write at position 10 is cut to 4086 bytes and one at
            // offset 4196 to 3996; the result is never 0.
            setCallRegister(stop.thread, CallRegister::Count, static_cast<long>(page - offset % page));
            cut = stop.thread;
            return false;
        },
        [](pid_t child) { ::kill(child, SIGKILL); });
}

}  // namespace corvane::testing
