#pragma once
// Reads the program's log back: standard error cut into entries, each entry one log call
// (a message with line breaks spans several text lines).

#include <string>
#include <string_view>
#include <vector>

namespace corvane::e2e {

struct LogEntry {
    std::string level;    // "DEBUG", "INFO", "WARNING", "ERROR"
    std::string module;   // "Corvane.App"
    int line = 0;
    std::string message;  // without the final line feed
    std::string thread;   // "ThreadId 3"; empty for an unframed line
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Entries in order. The text lines that continue a framed entry (the indented fields, "}" and
// the API view of the request line) join it; any other unframed line (the program's last line
// after a failure, say) is an entry of its own with an empty level.
std::vector<LogEntry> parseLogEntries(std::string_view text);

// "LEVEL Module: message", for readable failure output.
std::string describe(const LogEntry& entry);
std::string describe(const std::vector<LogEntry>& entries);

}  // namespace corvane::e2e
