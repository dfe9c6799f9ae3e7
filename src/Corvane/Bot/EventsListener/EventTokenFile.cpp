#include "Corvane/Bot/EventsListener/EventTokenFile.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener";

// The path with every symbolic link at its end followed, a relative link read against the
// link's own directory; the path itself when it is no link. A dangling link gives the path it
// points to, so the save creates the file there.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0) {
            if (errno == EINVAL || errno == ENOENT) return current;
            throwFileError(path, "readlink", errno);
        }
        if (static_cast<std::size_t>(length) == sizeof target) throwFileError(path, "readlink", ENAMETOOLONG);
        const std::string_view link(target, static_cast<std::size_t>(length));
        current = link.starts_with('/') ? std::string(link) : directoryOf(current) + "/" + std::string(link);
    }
    throwFileError(path, "readlink", ELOOP);
}

// Only a regular file or a missing one, links followed: a FIFO would block a save for ever, and a
// directory or a device can never hold the token.
FileTarget saveTargetOf(const std::string& path) {
    if (path.empty()) throwFileError(path, "open", ENOENT);
    FileTarget target{followLinks(path), path};
    struct stat status {};
    target.exists = ::stat(target.path.c_str(), &status) == 0;
    if (!target.exists && errno != ENOENT) throwFileError(path, "stat", errno);
    if (target.exists && S_ISDIR(status.st_mode)) throwFileError(path, "open", EISDIR);
    if (target.exists && !S_ISREG(status.st_mode)) throw FileError(path, "open", "not a regular file", 0);
    target.mode = status.st_mode & 07777;
    return target;
}

// Said by the start's check, and otherwise once per run by the first save made in place.
std::atomic<bool> warnedSavedInPlace{false};

void warnSavedInPlace(const std::string& path, Replacement replacement) {
    warnedSavedInPlace = true;
    logWarn(logModule, [&] {
        const std::string_view reason = replacement == Replacement::InPlaceNoRename
                                            ? "no new file may be renamed over it"
                                            : "its directory admits no new file";
        return "Event token file " + show(path) + " is saved in place, as " + std::string(reason);
    });
}

// Why readInitialEventToken would refuse the file that holds these bytes of the token's JSON
// string. Its bound on the token also keeps that string far below textFileByteLimit.
std::optional<std::string> whyRefused(const EventToken& token, std::string_view bytes) {
    if (token.unEventToken.size() > tokenByteLimit) return tokenTooLongMessage("it");
    if (!isUtf8Text(bytes)) return "its JSON string is not UTF-8 text";
    return std::nullopt;
}

// An existing entry that is not a directory, links followed; any failure counts as missing.
bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace

std::optional<EventToken> readInitialEventToken(const std::optional<std::string>& tokenFile) {
    if (!tokenFile) {
        logWarn(logModule, "No event token file provided, listening starting from next following events…");
        return std::nullopt;
    }
    logDebug(logModule, [&] {
        return "Checking if " + show(tokenFile) + " token file exists to read initial event token from…";
    });
    if (!fileExists(*tokenFile)) {
        logDebug(logModule, [&] {
            return "Event token file " + show(tokenFile) + " does not exist, listening starting from next following events…";
        });
        return std::nullopt;
    }
    const std::string bytes = readTextFile(*tokenFile);
    EventToken token;
    try {
        token = parseJsonEventToken(json::parse(bytes));
        // Sent as "from", such a token would make every start fail at its first request.
        if (token.unEventToken.size() > tokenByteLimit) json::fail(tokenTooLongMessage("the event token"));
    } catch (const json::JsonDecodeError& e) {
        throw UserError("Failed to read event token from " + show(*tokenFile) + " event token file: " + e.what());
    }
    logDebug(logModule, [&] {
        return "Read and parsed last event token from " + show(*tokenFile) +
               " file, listening for next events starting from: " + show(token.unEventToken);
    });
    return token;
}

void saveEventToken(const std::optional<std::string>& tokenFile, const std::optional<EventToken>& current,
                    const EventToken& end, bool chunkEmpty) {
    if (!tokenFile) return;
    if (current == end) {
        logDebug(logModule, [&] {
            return "Received event token " + show(end.unEventToken) +
                   "didn’t change since the last time, no need to save it again, skipping save…";
        });
        return;
    }
    if (chunkEmpty) {
        logDebug(logModule, "Received list of events is empty, skipping save of event token to event token file…");
        return;
    }
    logDebug(logModule, [&] {
        return "Saving received event token " + show(end.unEventToken) + " to " + show(tokenFile) +
               " event token file…";
    });
    writeEventTokenFile(*tokenFile, end);
}

std::optional<std::string> whyEventTokenCannotBeSaved(const EventToken& token) {
    return whyRefused(token, json::encode(toJson(token)));
}

void checkEventTokenFile(const std::string& path) {
    // The listener reads the file back first: what it would refuse is refused as it would be,
    // before anything is copied.
    const Replacement replacement = checkReplacement(saveTargetOf(path), textFileByteLimit);
    if (replacement != Replacement::ThroughNewFile) warnSavedInPlace(path, replacement);
}

void writeEventTokenFile(const std::string& path, const EventToken& token) {
    const std::string bytes = json::encode(toJson(token));
    if (const auto why = whyRefused(token, bytes)) throw FileError(path, "write", "the event token cannot be saved: " + *why, 0);
    const Replacement replacement = replaceFile(saveTargetOf(path), bytes);
    if (replacement != Replacement::ThroughNewFile && !warnedSavedInPlace.exchange(true))
        warnSavedInPlace(path, replacement);
}

}  // namespace corvane::bot
