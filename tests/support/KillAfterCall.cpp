#include "support/KillAfterCall.h"

#include <csignal>

namespace corvane::testing {

SignalledRun runKilledAfterCall(const std::function<int()>& body, int count) {
    int returned = 0;
    return runActingAtFirstCall(
        body, 0,
        [&](const CallStop& stop) { return stop.call.op == PTRACE_SYSCALL_INFO_EXIT && ++returned == count; },
        [](pid_t child) { ::kill(child, SIGKILL); });
}

}  // namespace corvane::testing
