#pragma once
// What the daemon benchmarks read of a running process.

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/types.h>

namespace corvane::bench {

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
