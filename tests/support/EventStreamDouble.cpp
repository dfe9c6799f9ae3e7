#include "support/EventStreamDouble.h"

#include <charconv>
#include <map>
#include <optional>

namespace corvane::e2e {

namespace {

// What Synapse gives of each room when a request names no "limit".
constexpr std::size_t kEventsPerRoomWithoutLimit = 10;
// How long Synapse waits for events when a request names no "timeout".
constexpr std::chrono::milliseconds kDefaultTimeout{30000};

// The query's items by name; of a name given twice, the first.
std::map<std::string, std::string> queryItems(const std::string& query) {
    std::map<std::string, std::string> items;
    for (std::size_t start = 0; start < query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        items.emplace(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
        start = end + 1;
    }
    return items;
}

// The digits of `text` as a number; nullopt for anything else, an empty text included.
std::optional<std::size_t> wholeNumber(const std::string& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string token(std::size_t position) { return "s" + std::to_string(position); }

ScriptedResponse invalidParameter(const std::string& name) {
    return ScriptedResponse::matrixError(400, "M_INVALID_PARAM", "Query parameter '" + name + "' must be an integer.");
}

}  // namespace

void EventStreamDouble::store(const std::string& roomId, std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back({roomId, std::move(event)});
}

std::string EventStreamDouble::head() const {
    std::lock_guard lock(mutex_);
    return token(events_.size());
}

ScriptedResponse EventStreamDouble::answer(const RecordedRequest& request) const {
    const std::map<std::string, std::string> items = queryItems(request.query);
    const auto item = [&](const std::string& name) -> const std::string* {
        const auto found = items.find(name);
        return found == items.end() ? nullptr : &found->second;
    };
    std::optional<std::size_t> limit;
    if (const std::string* text = item("limit")) {
        limit = wholeNumber(*text);
        if (!limit) return invalidParameter("limit");
    }
    std::chrono::milliseconds timeout = kDefaultTimeout;
    if (const std::string* text = item("timeout")) {
        const std::optional<std::size_t> milliseconds = wholeNumber(*text);
        if (!milliseconds) return invalidParameter("timeout");
        timeout = std::chrono::milliseconds(*milliseconds);
    }

    std::lock_guard lock(mutex_);
    std::size_t from = events_.size();
    if (const std::string* text = item("from")) {
        const std::optional<std::size_t> position =
            text->starts_with("s") ? wholeNumber(text->substr(1)) : std::nullopt;
        if (!position || *position > events_.size())
            return ScriptedResponse::matrixError(400, "M_UNKNOWN", "Invalid stream token");
        from = *position;
    }
    // A limit of 0 counts as none, as in Synapse.
    const bool limited = limit && *limit > 0;
    const std::size_t perRoom = limited ? *limit : kEventsPerRoomWithoutLimit;
    const std::size_t most = limited ? *limit : events_.size();
    std::map<std::string, std::size_t> givenOfRoom;
    std::string chunk;
    std::size_t given = 0;
    std::size_t end = events_.size();
    for (std::size_t i = from; i < events_.size() && given < most; ++i) {
        if (givenOfRoom[events_[i].roomId]++ >= perRoom) continue;
        chunk += (given++ == 0 ? "" : ",") + events_[i].event;
        // Without a limit, the end token passes over what a room did not give.
        if (limited) end = i + 1;
    }
    ScriptedResponse response = ScriptedResponse::json(
        200, R"({"chunk":[)" + chunk + R"(],"end":")" + token(end) + R"(","start":")" + token(from) + R"("})");
    if (given == 0) response.delay = timeout;
    return response;
}

Responder EventStreamDouble::responder() const {
    return [this](const RecordedRequest& request) { return answer(request); };
}

}  // namespace corvane::e2e
