/*
 * The text is cut at line feeds and each line is first tried as a framed entry. A line that is not
 * framed joins the entry before it if it looks like a continuation and a framed entry is still
 * open; otherwise it becomes an entry of its own.
 */
#include "support/LogLines.h"

#include <optional>

namespace corvane::e2e {

namespace {

// "[time][LEVEL][Module:line][ThreadId n] message"
std::optional<LogEntry> parseFramed(const std::string& line) {
    // Each call takes one "[...]" group from the front of rest.
    std::string_view rest(line);
    // A group that does not match leaves rest as it was, so the groups asked for after it fail too
    // and one check after the four is enough.
    auto group = [&rest]() -> std::optional<std::string_view> {
        if (rest.empty() || rest.front() != '[') return std::nullopt;
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inside = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        return inside;
    };
    auto allDigits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    auto time = group();
    auto level = group();
    auto location = group();
    auto thread = group();
    if (!time || !level || !location || !thread) return std::nullopt;
    if (*level != "DEBUG" && *level != "INFO" && *level != "WARNING" && *level != "ERROR") return std::nullopt;
    std::size_t colon = location->rfind(':');
    if (colon == std::string_view::npos || !allDigits(location->substr(colon + 1))) return std::nullopt;
    // 9 is the length of "ThreadId " with its space.
    if (thread->rfind("ThreadId ", 0) != 0 || !allDigits(thread->substr(9))) return std::nullopt;
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    return LogEntry{std::string(*level), std::string(location->substr(0, colon)),
                    std::stoi(std::string(location->substr(colon + 1))), std::string(rest.substr(1)),
                    std::string(*thread)};
}

}  // namespace

std::vector<LogEntry> parseLogEntries(std::string_view text) {
    std::vector<LogEntry> entries;
    bool continuing = false;  // the last entry is framed and may go on over more lines
    auto continues = [](const std::string& line) {
        return line.rfind("  ", 0) == 0 || line == "}" || line.rfind("Request {", 0) == 0;
    };
    std::size_t start = 0;
    // A final line feed leaves start at the end of the text, so it adds no empty entry; a blank
    // line further up does become one.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        if (auto framed = parseFramed(line)) {
            entries.push_back(*framed);
            continuing = true;
        } else if (continuing && continues(line)) {
            entries.back().message += "\n" + line;
        } else {
            // This also closes the framed entry before it: an indented line that follows stands
            // alone instead of joining this one.
            entries.push_back(LogEntry{"", "", 0, line, ""});
            continuing = false;
        }
    }
    return entries;
}

std::string describe(const LogEntry& entry) {
    return (entry.level.empty() ? "(unframed)" : entry.level + " " + entry.module) + ": " + entry.message;
}

std::string describe(const std::vector<LogEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) out += describe(entry) + "\n";
    return out;
}

}  // namespace corvane::e2e
