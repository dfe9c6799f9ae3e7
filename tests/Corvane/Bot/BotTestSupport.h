#pragma once
// Helpers of the bot's unit tests: captured log entries of one module, and ready-made values.

#include "Corvane/Bot/Jobs/Queue.h"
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

// "LEVEL Module: message" of every captured entry, in order.
inline std::vector<std::string> entriesOf(const CapturedLog& log) {
    std::vector<std::string> out;
    for (const e2e::LogEntry& entry : e2e::parseLogEntries(log.all())) out.push_back(e2e::describe(entry));
    return out;
}

// Collects the jobs a handler writes.
struct WrittenJobs {
    std::vector<jobs::BotJob> jobs;
    jobs::BotJobsWriter writer() {
        return [this](jobs::BotJob job) { jobs.push_back(std::move(job)); };
    }
};

}  // namespace corvane::bot::testing
