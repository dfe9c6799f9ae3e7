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
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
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

// What a save replaces: the path with its links followed, and the file there, if any.
struct SaveTarget {
    std::string path;
    bool exists = false;
    mode_t mode = 0;
};

// Only a regular file or a missing one: a FIFO would block a save for ever, and a directory or a
// device can never hold the token.
SaveTarget saveTargetOf(const std::string& path) {
    if (path.empty()) throwFileError(path, "open", ENOENT);
    SaveTarget target;
    target.path = followLinks(path);
    struct stat status {};
    target.exists = ::stat(target.path.c_str(), &status) == 0;
    if (!target.exists && errno != ENOENT) throwFileError(path, "stat", errno);
    if (target.exists && S_ISDIR(status.st_mode)) throwFileError(path, "open", EISDIR);
    if (target.exists && !S_ISREG(status.st_mode)) throw FileError(path, "open", "not a regular file", 0);
    target.mode = status.st_mode & 07777;
    return target;
}

// Once per run: every save in place has the same weakness.
void warnSavedInPlace(const std::string& path, Replacement replacement) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true)) return;
    logWarn(logModule, [&] {
        const std::string_view reason = replacement == Replacement::InPlaceNoRename
                                            ? "no new file may be renamed over it"
                                            : "its directory admits no new file";
        return "Event token file " + show(path) + " is saved in place, as " + std::string(reason) +
               ": a crash during a save can leave it empty or cut short";
    });
}

void writeInPlace(const std::string& path, const std::string& target, std::string_view bytes,
                  Replacement replacement) {
    warnSavedInPlace(path, replacement);
    FileDescriptor descriptor(openRegularFileForWriting(target, path));
    if (::ftruncate(descriptor.get(), 0) != 0) throwFileError(path, "truncate", errno);
    writeAll(descriptor.get(), bytes, path);
    // Without it a crash soon after could leave the truncated file, which stops the next start.
    if (::fsync(descriptor.get()) != 0) throwFileError(path, "fsync", errno);
    descriptor.close(path);
}

// A new file beside target, created with mode (less the umask); -1 with errno when the
// directory admits none. The name is short and of bounded length, so that it fits wherever the
// target's own name does.
int createTemporary(const std::string& target, mode_t mode, std::string& name) {
    static std::atomic<unsigned long> counter{0};
    char suffix[40];
    for (;;) {
        std::snprintf(suffix, sizeof suffix, "/.tok-%lx-%lx", static_cast<unsigned long>(::getpid()), counter++);
        name = directoryOf(target) + suffix;
        const int fd = openRetrying(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Writes a complete new file and renames it over the target, so that a reader (or a restart
// after a crash) sees the old token or the new one, never a part.
void replaceFile(const std::string& path, std::string_view bytes) {
    const SaveTarget target = saveTargetOf(path);
    const TerminationSignalsHeld held;
    std::string temporary;
    const int fd = createTemporary(target.path, 0666, temporary);
    if (fd < 0) {
        const int error = errno;
        if (writtenInPlaceAfter(error, target.exists))
            return writeInPlace(path, target.path, bytes, Replacement::InPlaceNoNewFile);
        throwFileError(path, "create temporary file", error);
    }
    FileDescriptor descriptor(fd);
    if (target.exists && ::fchmod(descriptor.get(), target.mode) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwFileError(path, "chmod", error);
    }
    completeTemporary(descriptor, temporary, bytes, path);
    const int error = renameTemporary(temporary, target.path);
    if (error == 0) return;
    // A file bind-mounted there, or one in a sticky directory of another user.
    if (writtenInPlaceAfter(error, target.exists))
        return writeInPlace(path, target.path, bytes, Replacement::InPlaceNoRename);
    throwFileError(path, "rename", error);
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
    const SaveTarget target = saveTargetOf(path);
    const Replacement replacement = checkReplacement(target.path, target.exists, path);
    if (replacement != Replacement::ThroughNewFile) warnSavedInPlace(path, replacement);
}

void writeEventTokenFile(const std::string& path, const EventToken& token) {
    const std::string bytes = json::encode(toJson(token));
    if (const auto why = whyRefused(token, bytes)) throw FileError(path, "write", "the event token cannot be saved: " + *why, 0);
    replaceFile(path, bytes);
}

}  // namespace corvane::bot
