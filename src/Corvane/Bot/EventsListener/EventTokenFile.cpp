#include "Corvane/Bot/EventsListener/EventTokenFile.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/InPlace.h"
#include "Corvane/Files/Replace.h"
#include "Corvane/Files/Resolve.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"
#include "Corvane/Utf8.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace corvane::bot {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.EventsListener";

// The token file resolved (resolvePath) for an open with flags: O_CREAT where a save may make it.
// A link in /proc as the last name (/dev/fd/N) names a descriptor, not a file that a save could
// replace: the save's new file would go to /proc.
ResolvedPath resolveTokenFile(const std::string& path, int flags) {
    ResolvedPath resolved = resolvePath(path, path, flags);
    if (resolved.endsAtProcLink)
        throw FileError(path, "open",
                        "a link in /proc (as /dev/fd/N or /proc/self/fd/N) is refused, as a save replaces the file: "
                        "give the file's own path",
                        0);
    return resolved;
}

// The token file of the run, resolved once by the start's check (or the first save without one)
// and kept for the run's saves, with how the check or the last save replaced it: a save that
// knows its file is written in place goes there at once.
struct PinnedTokenFile {
    std::string path;
    std::shared_ptr<const ResolvedPath> resolved;
    Replacement replacement = Replacement::ThroughNewFile;
};

std::mutex pinnedMutex;
PinnedTokenFile pinned;

// The run's token file at path: the one kept, or, given anew or for another path, resolved now
// and kept.
PinnedTokenFile pinTokenFile(const std::string& path, bool anew) {
    const std::lock_guard lock(pinnedMutex);
    if (anew || pinned.path != path || !pinned.resolved)
        pinned = PinnedTokenFile{path, std::make_shared<const ResolvedPath>(resolveTokenFile(path, O_CREAT))};
    return pinned;
}

void recordReplacement(const PinnedTokenFile& file, Replacement replacement) {
    const std::lock_guard lock(pinnedMutex);
    if (pinned.resolved == file.resolved) pinned.replacement = replacement;
}

// Only a regular file or a missing one: a FIFO would block a save for ever, and a directory or a
// device can never hold the token. Nothing is followed: the walk followed every link, and a
// link put there since is refused.
FileTarget saveTargetOf(const ResolvedPath& resolved, const std::string& path) {
    FileTarget target = fileTargetOf(resolved, path);
    struct stat status {};
    target.exists = statResolved(resolved, status);
    if (!target.exists && errno != ENOENT) throwFileError(path, "stat", errno);
    if (target.exists && S_ISLNK(status.st_mode)) throwFileError(path, "open", ELOOP);
    if (target.exists && S_ISDIR(status.st_mode)) throwFileError(path, "open", EISDIR);
    if (target.exists && !S_ISREG(status.st_mode)) throw FileError(path, "open", "not a regular file", 0);
    target.mode = status.st_mode & 07777;
    target.group = status.st_gid;
    return target;
}

// The start's check says it whatever came before; a save says it only when nothing did in the run.
void warnSavedInPlace(const std::string& path, Replacement replacement, bool evenIfSaid) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true) && !evenIfSaid) return;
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

// The token file resolved (the run's, where the start's check pinned it), unless nothing but a
// directory or nothing at all is there (ENOENT, ENOTDIR). Any other failure to look at it is an
// error: taken for a missing file, it would start the bot from the newest events and skip those
// since the last save.
std::shared_ptr<const ResolvedPath> existingTokenFile(const std::string& path) {
    std::shared_ptr<const ResolvedPath> resolved;
    {
        const std::lock_guard lock(pinnedMutex);
        if (pinned.path == path) resolved = pinned.resolved;
    }
    try {
        if (!resolved) resolved = std::make_shared<const ResolvedPath>(resolveTokenFile(path, O_RDONLY));
    } catch (const FileError& failure) {
        if (failure.errorNumber() == ENOENT || failure.errorNumber() == ENOTDIR) return nullptr;
        throw;
    }
    struct stat status {};
    if (!statResolved(*resolved, status)) {
        if (errno == ENOENT || errno == ENOTDIR) return nullptr;
        throwFileError(path, "stat", errno);
    }
    if (S_ISDIR(status.st_mode)) return nullptr;
    return resolved;
}

// The token that the bytes of the file at path, whose links lead to file, hold. A save in place
// blanks the first byte of a long text first (inPlaceBlank) and writes it last: that mark is
// looked at before anything else, since the rest of a file cut there may be anything, even text
// cut inside a character. Throws UserError for a file cut so or one that holds no token, and
// FileError (file, "read", ...) for bytes that are not UTF-8 text.
EventToken decodeEventTokenFile(const std::string& path, const std::string& file, std::string_view bytes) {
    const auto refusal = [&](std::string_view why) {
        return UserError("Failed to read event token from " + show(path) + " event token file: " + std::string(why));
    };
    if (bytes.starts_with(inPlaceBlank)) throw refusal(cutShortSaveMessage);
    requireUtf8Text(file, bytes);
    try {
        EventToken token = parseJsonEventToken(json::parse(bytes));
        // Sent as "from", such a token would make every start fail at its first request.
        if (token.unEventToken.size() > tokenByteLimit) json::fail(tokenTooLongMessage("the event token"));
        return token;
    } catch (const json::JsonDecodeError& e) {
        throw refusal(e.what());
    }
}

// The token of the existing file at path, resolved as file, read without waiting for anything but
// a regular file.
EventToken readEventTokenFile(const std::string& path, const ResolvedPath& file) {
    ReadHandle handle(file, file.shownPath);
    return decodeEventTokenFile(path, file.shownPath, readAllWithin(handle, textFileByteLimit));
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
    const std::shared_ptr<const ResolvedPath> file = existingTokenFile(*tokenFile);
    if (!file) {
        logDebug(logModule, [&] {
            return "Event token file " + show(tokenFile) + " does not exist, listening starting from next following events…";
        });
        return std::nullopt;
    }
    const EventToken token = readEventTokenFile(*tokenFile, *file);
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
    const PinnedTokenFile file = pinTokenFile(path, true);
    FileTarget target = saveTargetOf(*file.resolved, path);
    std::optional<std::string> content;
    if (target.exists) {
        // Opened once: what is read, checked and copied is that one file, whatever is put at the
        // path meanwhile. What the listener would refuse is refused as it would be, before
        // anything is copied or replaced.
        ReadHandle read(*file.resolved, file.resolved->shownPath);
        content = readAllWithin(read, textFileByteLimit);
        decodeEventTokenFile(path, file.resolved->shownPath, *content);
        struct stat status {};
        if (::fstat(read.fd(), &status) != 0) throwFileError(path, "stat", errno);
        target.mode = status.st_mode;
        target.group = status.st_gid;
    }
    const Replacement replacement = checkReplacement(target, content);
    recordReplacement(file, replacement);
    if (replacement != Replacement::ThroughNewFile) warnSavedInPlace(path, replacement, true);
}

void writeEventTokenFile(const std::string& path, const EventToken& token) {
    const std::string bytes = json::encode(toJson(token));
    if (const auto why = whyRefused(token, bytes)) throw FileError(path, "write", "the event token cannot be saved: " + *why, 0);
    const PinnedTokenFile file = pinTokenFile(path, false);
    const Replacement replacement = replaceFile(saveTargetOf(*file.resolved, path), bytes, file.replacement);
    recordReplacement(file, replacement);
    if (replacement != Replacement::ThroughNewFile) warnSavedInPlace(path, replacement, false);
}

}  // namespace corvane::bot
