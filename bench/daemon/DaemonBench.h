#pragma once
// What the daemon benchmarks share: the events answers they serve, and what they read of the
// running process.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane::bench {

// The query of the daemon's smoke test: the listener's events request without a token, asking
// for a wait of one millisecond.
inline const std::string kSmokeTestQuery = "limit=100&timeout=1";

// An events answer of the given events (JSON texts), the `number`-th of a stream: its start
// token is "t" + number and its end token "t" + (number + 1).
inline std::string chunkText(const std::vector<std::string>& events, std::size_t number) {
    std::string text = R"({"chunk":[)";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i) text += ',';
        text += events[i];
    }
    return text + R"(],"end":"t)" + std::to_string(number + 1) + R"(","start":"t)" + std::to_string(number) + R"("})";
}

// A field of /proc/PID/status given in kB ("VmRSS", "VmHWM", "RssAnon", ...), or -1 when the
// process or the field is not there.
inline long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

}  // namespace corvane::bench
