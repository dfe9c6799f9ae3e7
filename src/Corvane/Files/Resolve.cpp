#include "Corvane/Files/Resolve.h"

#include "Corvane/Errors.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/OtherUsers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <string_view>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

// As the kernel counts them for one path.
constexpr int linkLimit = 40;

// What a final slash leaves among the names to walk: no name can be it.
constexpr std::string_view slashMark = "/";

// The names of a path, last first, so that the next one to walk is at the back. A final slash
// is kept as slashMark, for the name before it to be a directory.
void pushNames(std::string_view path, std::vector<std::string>& pending) {
    if (path.ends_with('/') && path.find_first_not_of('/') != std::string_view::npos)
        pending.emplace_back(slashMark);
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

// The directory entry of directory opened with O_PATH; a link there is followed only where
// follow says so (a link in /proc).
FileDescriptor openDirectory(int directory, const std::string& entry, const std::string& name, bool follow = false) {
    const int fd = openAtRetrying(directory, entry, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) throwFileError(name, "open", errno);
    return FileDescriptor(fd);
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

// The links that the kernel follows for the link open as link in directory, a directory of
// /proc: that one, and for one of /proc's own root, whose text the kernel walks as any link's
// (/proc/mounts -> self/mounts), the one at the head of its text too.
int procLinksOf(int directory, int link, const std::string& name) {
    constexpr ino_t procRoot = 1;
    if (statusOf(directory, name).st_ino != procRoot) return 1;
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", text, sizeof text);
    if (length <= 0) return 1;  // the kernel's own follow says why
    const std::string_view whole(text, static_cast<std::size_t>(length));
    const std::string first(whole.substr(0, whole.find('/')));
    const FileDescriptor head(openAtRetrying(directory, first, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (head.get() < 0 || !S_ISLNK(statusOf(head.get(), name).st_mode)) return 1;
    return 1 + procLinksOf(directory, head.get(), name);
}

// Whether the directory open as directory is this process's own list of descriptors.
bool isOwnDescriptorList(int directory) {
    struct stat status {};
    if (::fstat(directory, &status) != 0) return false;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat list {};
        if (::stat(own, &list) == 0 && list.st_dev == status.st_dev && list.st_ino == status.st_ino) return true;
    }
    return false;
}

// The number that entry names in a list of descriptors, where it names one.
std::optional<int> descriptorNumber(const std::string& entry) {
    if (entry.empty() || entry.size() > 9 ||
        !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(entry);
}

// Where entry of the directory open as directory names a number in this process's own list of
// descriptors that holds no descriptor it was given (one of corvane's own, or a closed number),
// names no file, as the kernel finds a closed number: FileError (name, "open", ENOENT).
void refuseNotGiven(int directory, const std::string& entry, const std::string& name) {
    const std::optional<int> fd = descriptorNumber(entry);
    if (fd && isOwnDescriptorList(directory) && !givenAtStart(*fd)) throwFileError(name, "open", ENOENT);
}

}  // namespace

bool onProc(int fd) {
    struct statfs fileSystem {};
    return ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
}

ResolvedPath resolvePath(const std::string& path, const std::string& name, int flags) {
    if (path.empty()) throwFileError(name, "open", ENOENT);
    if (path.size() >= PATH_MAX) throwFileError(name, "open", ENAMETOOLONG);
    std::vector<std::string> pending;
    pushNames(path, pending);
    const bool absolute = path.starts_with('/');
    ResolvedPath resolved;
    resolved.directory = openDirectory(AT_FDCWD, absolute ? "/" : ".", name);
    resolved.entry.assign(1, '.');
    std::string walked = absolute ? "/" : "";  // the text of the directory reached so far
    int links = 0;
    while (!pending.empty()) {
        std::string entry = std::move(pending.back());
        pending.pop_back();
        if (entry == slashMark) continue;  // after a name walked into as a directory anyway
        const bool last = std::all_of(pending.begin(), pending.end(), [](const std::string& e) { return e == slashMark; });
        if (last && !pending.empty()) {
            resolved.directoryOnly = true;
            pending.clear();
        }
        if (entry == "." || (last && entry == "..")) {
            if (last) resolved.entry = std::move(entry);
            else walked = joined(walked, entry);
            continue;
        }
        const int directory = resolved.directory.get();
        if (last && resolved.directoryOnly && (flags & O_CREAT) != 0) {
            // No open makes a directory: the kernel says so before it looks the name up, once it
            // may search the directory that would hold it.
            if (::faccessat(directory, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0)
                throwFileError(name, "open", errno);
            throwFileError(name, "open", EISDIR);
        }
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
                // Counted as the kernel counts it, on the way or as the last name it opens.
                links += procLinksOf(directory, found.get(), name);
                if (links > linkLimit) throwFileError(name, "open", ELOOP);
                if (last) {
                    resolved.entry = std::move(entry);
                    resolved.endsAtProcLink = true;
                    break;
                }
                // A descriptor not given names nothing on the way either, as the kernel finds a
                // closed number: never a walk on through one of corvane's own at that number.
                refuseNotGiven(directory, entry, name);
                // Only the kernel can follow it: this one link, from its directory.
                resolved.directory = openDirectory(directory, entry, name, true);
                walked = link;
                continue;
            }
            refuseLinkOfAnotherUserInSharedSticky(status, statusOf(directory, name), link);
            if (++links > linkLimit) throwFileError(name, "open", ELOOP);
            const std::string text = linkText(found.get(), name);
            resolved.throughLink = resolved.throughLink || last;
            // Its text stands for the link; a final slash after it is kept in directoryOnly.
            pushNames(text, pending);
            if (text.starts_with('/')) {
                resolved.directory = openDirectory(AT_FDCWD, "/", name);
                walked.assign(1, '/');
            }
            continue;
        }
        if (last) {
            if (resolved.directoryOnly && !S_ISDIR(status.st_mode)) throwFileError(name, "open", ENOTDIR);
            resolved.entry = std::move(entry);
            break;
        }
        if (!S_ISDIR(status.st_mode)) throwFileError(name, "open", ENOTDIR);
        // The directory looked at, wherever its name leads by now.
        resolved.directory = std::move(found);
        walked = joined(walked, entry);
    }
    resolved.shownPath = joined(walked, resolved.entry);
    return resolved;
}

std::optional<int> ownDescriptorNumber(const ResolvedPath& resolved) {
    if (!resolved.endsAtProcLink) return std::nullopt;
    const std::optional<int> fd = descriptorNumber(resolved.entry);
    if (!fd || !isOwnDescriptorList(resolved.directory.get())) return std::nullopt;
    return fd;
}

void refuseDescriptorNotGiven(const ResolvedPath& resolved, const std::string& name) {
    refuseNotGiven(resolved.directory.get(), resolved.entry, name);
}

int lastNameFlags(const ResolvedPath& resolved) {
    return (resolved.endsAtProcLink ? 0 : O_NOFOLLOW) | (resolved.directoryOnly ? O_DIRECTORY : 0);
}

int openResolved(const ResolvedPath& resolved, int flags, mode_t mode) {
    if (resolved.directoryOnly && (flags & O_CREAT) != 0) {
        errno = EISDIR;
        return -1;
    }
    return openAtRetrying(resolved.directory.get(), resolved.entry, flags | lastNameFlags(resolved) | O_CLOEXEC, mode);
}

bool statResolved(const ResolvedPath& resolved, struct stat& status) {
    return ::fstatat(resolved.directory.get(), resolved.entry.c_str(), &status,
                     resolved.endsAtProcLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace corvane
