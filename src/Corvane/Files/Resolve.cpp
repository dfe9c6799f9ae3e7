#include "Corvane/Files/Resolve.h"

#include "Corvane/Errors.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

// As the kernel counts them for one path.
constexpr int linkLimit = 40;

// The names of a path, last first, so that the next one to walk is at the back. A final slash
// asks for a directory: it walks as a final ".".
void pushNames(std::string_view path, std::vector<std::string>& pending) {
    if (path.size() > 1 && path.ends_with('/') && path.find_first_not_of('/') != std::string_view::npos)
        pending.emplace_back(".");
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start) pending.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

std::string joined(const std::string& directory, const std::string& entry) {
    std::string path = directory;
    if (!path.empty() && !path.ends_with('/')) path.push_back('/');
    return path.append(entry);
}

FileDescriptor openDirectory(int directory, const std::string& entry, const std::string& name) {
    const int fd = openAtRetrying(directory, entry, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwFileError(name, "open", errno);
    return FileDescriptor(fd);
}

bool onProc(int directory) {
    struct statfs fileSystem {};
    return ::fstatfs(directory, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
}

// The text of the link open as link (O_PATH).
std::string linkText(int link, const std::string& name) {
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", text, sizeof text);
    if (length < 0) throwFileError(name, "readlink", errno);
    if (static_cast<std::size_t>(length) == sizeof text) throwFileError(name, "readlink", ENAMETOOLONG);
    // An empty text names nothing, as the kernel finds it.
    if (length == 0) throwFileError(name, "open", ENOENT);
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

ResolvedPath resolvePath(const std::string& path, const std::string& name) {
    if (path.empty()) throwFileError(name, "open", ENOENT);
    std::vector<std::string> pending;
    pushNames(path, pending);
    const bool absolute = path.starts_with('/');
    ResolvedPath resolved{openDirectory(AT_FDCWD, absolute ? "/" : ".", name), ".", absolute ? "/" : ""};
    std::string walked = resolved.path;  // the text of the directory reached so far
    int links = 0;
    while (!pending.empty()) {
        std::string entry = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (entry == "." || (last && entry == "..")) {
            if (last) resolved.entry = entry;
            walked = joined(walked, entry);
            continue;
        }
        const int directory = resolved.directory.get();
        FileDescriptor found(openAtRetrying(directory, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (found.get() < 0) {
            if (last && errno == ENOENT) {
                resolved.entry = std::move(entry);
                break;
            }
            throwFileError(name, "open", errno);
        }
        const struct stat status = statusOf(found.get(), name);
        if (S_ISLNK(status.st_mode)) {
            const std::string link = joined(walked, entry);
            if (onProc(directory)) {
                // Only the kernel can follow it: the rest of the path is left to it.
                resolved.path = link;
                while (!pending.empty()) {
                    resolved.path.append("/").append(pending.back());
                    pending.pop_back();
                }
                resolved.directory = FileDescriptor(-1);
                resolved.entry.clear();
                return resolved;
            }
            const struct stat holder = statusOf(directory, name);
            if (!stickyRuleAllows(status.st_uid, holder))
                throw FileError(link, "follow link",
                                "a symbolic link of another user in a sticky directory that " + writersOf(holder) +
                                    " may write is not followed",
                                0);
            if (++links > linkLimit) throwFileError(name, "open", ELOOP);
            const std::string text = linkText(found.get(), name);
            resolved.throughLink = resolved.throughLink || last;
            pushNames(text, pending);
            if (text.starts_with('/')) {
                resolved.directory = openDirectory(AT_FDCWD, "/", name);
                walked.assign(1, '/');
            }
            continue;
        }
        if (last) {
            resolved.entry = std::move(entry);
            break;
        }
        if (!S_ISDIR(status.st_mode)) throwFileError(name, "open", ENOTDIR);
        // The directory looked at, wherever its name leads by now.
        resolved.directory = std::move(found);
        walked = joined(walked, entry);
    }
    resolved.path = joined(walked, resolved.entry);
    return resolved;
}

int openResolved(const ResolvedPath& resolved, int flags, mode_t mode) {
    if (resolved.namesOpenFile()) return openAtRetrying(AT_FDCWD, resolved.path, flags | O_CLOEXEC, mode);
    return openAtRetrying(resolved.directory.get(), resolved.entry, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool statResolved(const ResolvedPath& resolved, struct stat& status) {
    if (resolved.namesOpenFile()) return ::stat(resolved.path.c_str(), &status) == 0;
    return ::fstatat(resolved.directory.get(), resolved.entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace corvane
