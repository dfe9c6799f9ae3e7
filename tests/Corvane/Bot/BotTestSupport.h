#pragma once
// Helpers of the bot's unit tests: captured log entries of one module, and ready-made values.

#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/LogLines.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::bot::testing {

using matrixapi::testing::CapturedLog;

// "LEVEL message" of every captured entry of the module, in order.
inline std::vector<std::string> messagesOf(const CapturedLog& log, std::string_view module) {
    std::vector<std::string> out;
    for (const e2e::LogEntry& entry : e2e::parseLogEntries(log.all()))
        if (entry.module == module) out.push_back(entry.level + " " + entry.message);
    return out;
}

}  // namespace corvane::bot::testing
