#include "Corvane/Files/Replace.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Descriptors.h"
#include "Corvane/Files/InPlace.h"
#include "Corvane/Files/OtherUsers.h"
#include "Corvane/Files/Private.h"
#include "Corvane/Files/Resolve.h"
#include "Corvane/Files/Signals.h"
#include "Corvane/Files/UserNamespace.h"
#include "Corvane/Show.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

// Whether a file whose directory refused a new file, or the rename of one over it, with errno
// error is written in place instead: only a file that exists, and only when the refusal is one of
// permission (EACCES, EPERM: a locked directory, a sticky one of another user) or of a mount
// (EBUSY: a file bind-mounted there; EROFS: a directory on a read-only mount, which may still
// hold a writable file bind-mounted into it, as a container with a read-only root is handed
// one). A missing directory takes no write at all; a file on a read-only mount then fails to
// open for writing.
bool writtenInPlaceAfter(int error, bool exists) {
    return exists && (error == EACCES || error == EPERM || error == EBUSY || error == EROFS);
}

// Opens the regular file of the target for writing, neither creating nor truncating it, and never
// waits (openRegularFile). A symbolic link there is not followed (FileError (name, "open", ELOOP's
// description)): one put in the file's place since it was examined is never written through. The
// descriptor, to be closed by the caller.
int openRegularFileForWriting(const FileTarget& target) {
    return openRegularFile(target.directory, target.entry, O_WRONLY | O_NOFOLLOW, target.name);
}

// The path of a new file beside the target, for a message.
std::string pathBeside(const FileTarget& target, const std::string& temporary) {
    return directoryOf(target.path) + "/" + temporary;
}

// A new file beside the target, made with mode (less the umask), its name in the directory put in
// temporary; -1 with errno when the directory admits none. O_EXCL never follows a link another
// user put under the name.
int createTemporary(const FileTarget& target, mode_t mode, std::string& temporary) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::minstd_rand random(std::random_device{}());
    for (;;) {
        temporary = ".corvane-";
        for (int i = 0; i < 6; ++i) temporary += letters[random() % letters.size()];
        const int fd = openAtRetrying(target.directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Removes a new file that is not to be renamed: 0, or the errno of the failure. One that someone
// else removed meanwhile is gone all the same.
int removeTemporary(const FileTarget& target, const std::string& temporary) {
    return ::unlinkat(target.directory, temporary.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Says that the new file could not be removed (removeTemporary's error), naming it: a failure
// never leaves it unsaid, as it may hold a copy of a secret.
std::string notRemoved(const FileTarget& target, const std::string& temporary, int error) {
    return "the new file " + escapeControlCharacters(pathBeside(target, temporary)) +
           " could not be removed: " + describeErrno(error);
}

// For a catch block: removes the new file and rethrows the failure being handled, with " (and
// <notRemoved>)" after its reason where the file is left behind.
[[noreturn]] void removeTemporaryAndRethrow(const FileTarget& target, const std::string& temporary) {
    const int error = removeTemporary(target, temporary);
    if (error == 0) throw;
    try {
        throw;
    } catch (const FileError& failure) {
        throw FileError(failure, " (and " + notRemoved(target, temporary, error) + ")");
    }
}

// Flushes the new file to disk and closes it; on failure it is removed (removeTemporaryAndRethrow).
void completeTemporary(FileDescriptor& descriptor, const FileTarget& target, const std::string& temporary) {
    try {
        flush(descriptor.get(), target.name);
        descriptor.close(target.name);
    } catch (...) {
        removeTemporaryAndRethrow(target, temporary);
    }
}

// Renames a completed new file over target, then flushes the directory (a failure of that last
// flush is ignored: the content is already safe). 0 once renamed; otherwise the rename's errno,
// with the new file removed. Where it cannot be removed, nothing falls back: throws FileError
// (name, "rename", reason), its reason ending in " (and <notRemoved>)".
int renameTemporary(const FileTarget& target, const std::string& temporary) {
    if (::renameat(target.directory, temporary.c_str(), target.directory, target.entry.c_str()) != 0) {
        const int error = errno;
        if (const int leftBehind = removeTemporary(target, temporary); leftBehind != 0)
            throw FileError(target.name, "rename",
                            describeErrno(error) + " (and " + notRemoved(target, temporary, leftBehind) + ")", error);
        return error;
    }
    // The directory's descriptor is O_PATH, which fsync refuses: it is opened for that here.
    const FileDescriptor directory(openAtRetrying(target.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return 0;
}

// The target opened to be written in place. A private one must not be another user's in a guarded
// sticky directory (one that others or its group may write), whose owner reads what is written
// there; it is then made 0600, or, when not changing it, only found to be one whose mode this
// process may set.
FileDescriptor openInPlace(const FileTarget& target, bool changing) {
    FileDescriptor descriptor(openRegularFileForWriting(target));
    if (target.access != FileAccess::Private) return descriptor;
    refuseFileOfAnotherUserInSharedSticky(statusOf(descriptor.get(), target.name),
                                          statusOf(target.directory, target.name), target.name);
    if (changing)
        makePrivate(descriptor.get(), target.name);
    else
        requireModeCanBeSet(descriptor.get(), target.name);
    return descriptor;
}

// What openInPlace would meet, changing nothing.
Replacement checkInPlace(const FileTarget& target, Replacement replacement) {
    openInPlace(target, false).close(target.name);
    return replacement;
}

// Whether a rename over the existing target, which is no mount point (isMountRoot), would be
// refused, told without trying it, as nothing is copied to try it with: the target is immutable
// or append-only (EPERM), or the directory is sticky, neither it nor the file is this user's and
// this process may not override that for the file (overridesFileOwner; EPERM).
bool renameRefused(const FileTarget& target) {
    struct statx file {};
    if (::statx(target.directory, target.entry.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_GID, &file) != 0)
        throwFileError(target.name, "stat", errno);
    constexpr std::uint64_t refusing = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((file.stx_attributes & file.stx_attributes_mask & refusing) != 0) return true;
    const struct stat directory = statusOf(target.directory, target.name);
    const uid_t user = ::geteuid();
    return (directory.st_mode & S_ISVTX) != 0 && user != file.stx_uid && user != directory.st_uid &&
           !overridesFileOwner(file.stx_uid, file.stx_gid);
}

// Whether the existing target is a mount point (a file bind-mounted there), over which no rename
// goes (EBUSY): told before any new file is made in its directory, which may be full, and where a
// kill would leave it.
bool isMountRoot(const FileTarget& target) {
    struct statx file {};
    return target.exists &&
           ::statx(target.directory, target.entry.c_str(), AT_SYMLINK_NOFOLLOW, 0, &file) == 0 &&
           (file.stx_attributes & file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Whether the target's directory, read from its attributes before any new file is made there,
// keeps one from going through: an immutable directory refuses it (EPERM), and an append-only
// one takes it but lets it be neither renamed nor removed, so that it would be left behind. An
// existing target is then written in place; a missing one throws FileError (name, "create
// temporary file", reason). A directory that cannot be examined is left for the new file's
// creation to report.
bool directoryAdmitsNoNewFile(const FileTarget& target) {
    struct statx directory {};
    if (::statx(target.directory, "", AT_EMPTY_PATH, 0, &directory) != 0) return false;
    const std::uint64_t attributes = directory.stx_attributes & directory.stx_attributes_mask;
    if ((attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) == 0) return false;
    if (target.exists) return true;
    if ((attributes & STATX_ATTR_IMMUTABLE) != 0) throwFileError(target.name, "create temporary file", EPERM);
    throw FileError(target.name, "create temporary file",
                    "its directory is append-only, so a new file made there could be neither renamed nor removed", 0);
}

// Gives the new file of an existing target the target's mode, without the set-user-ID,
// set-group-ID and sticky bits, which a copy made by this process would carry with its owner, and
// the target's group where this process may give it (root, or an owner in that group) and the user
// namespace maps it: a group shown as the overflow id would go to whatever group that id maps to
// outside. Elsewhere the mode loses the group's bits, so that no group gains what it did not have.
// A private target's mode gives its group nothing: its group is not looked at.
void takeTargetsModeAndGroup(int fd, const FileTarget& target) {
    mode_t mode = target.mode & 0777;
    if (target.access == FileAccess::Kept && statusOf(fd, target.name).st_gid != target.group &&
        (!namespaceMapsGroup(target.group) || ::fchown(fd, static_cast<uid_t>(-1), target.group) != 0))
        mode &= ~static_cast<mode_t>(070);
    if (::fchmod(fd, mode) != 0) throwFileError(target.name, "chmod", errno);
}

}  // namespace

FileTarget fileTargetOf(const ResolvedPath& resolved, std::string name) {
    FileTarget target;
    target.directory = resolved.directory.get();
    target.entry = resolved.entry;
    target.path = resolved.shownPath;
    target.name = std::move(name);
    return target;
}

Replacement replaceFile(const FileTarget& target, std::string_view bytes, Replacement known) {
    const TerminationSignalsHeld held;
    const auto writeInto = [&](FileDescriptor descriptor, Replacement replacement) {
        writeInPlace(descriptor.get(), bytes, target.name);
        descriptor.close(target.name);
        return replacement;
    };
    const auto inPlace = [&](Replacement replacement) { return writeInto(openInPlace(target, true), replacement); };
    // Known to go in place: a new file would only be refused, or made, flushed and removed again
    // once its rename is (and left behind by a kill meanwhile). A file gone since it was examined
    // takes the usual way.
    if (known != Replacement::ThroughNewFile && target.exists) {
        std::optional<FileDescriptor> descriptor;
        try {
            descriptor.emplace(openInPlace(target, true));
        } catch (const FileError& failure) {
            if (failure.errorNumber() != ENOENT) throw;
        }
        if (descriptor) return writeInto(std::move(*descriptor), known);
    }
    if (directoryAdmitsNoNewFile(target)) return inPlace(Replacement::InPlaceNoNewFile);
    if (isMountRoot(target)) return inPlace(Replacement::InPlaceNoRename);
    std::string temporary;
    FileDescriptor descriptor(createTemporary(target, 0600, temporary));
    if (descriptor.get() < 0) {
        const int error = errno;
        if (writtenInPlaceAfter(error, target.exists)) return inPlace(Replacement::InPlaceNoNewFile);
        throwFileError(target.name, "create temporary file", error);
    }
    try {
        // Where there was none, the owner's alone whatever the umask: one of 000 would let anyone
        // rewrite it, one of 777 leave a file that not even its owner may open.
        if (target.exists)
            takeTargetsModeAndGroup(descriptor.get(), target);
        else if (::fchmod(descriptor.get(), 0600) != 0)
            throwFileError(target.name, "chmod", errno);
        writeAll(descriptor.get(), bytes, target.name);
    } catch (...) {
        removeTemporaryAndRethrow(target, temporary);
    }
    completeTemporary(descriptor, target, temporary);
    const int error = renameTemporary(target, temporary);
    if (error == 0) return Replacement::ThroughNewFile;
    // A file bind-mounted there, or one in a sticky directory of another user.
    if (writtenInPlaceAfter(error, target.exists)) return inPlace(Replacement::InPlaceNoRename);
    throwFileError(target.name, "rename", error);
}

Replacement checkReplacement(const FileTarget& target, std::optional<std::string_view> content) {
    const TerminationSignalsHeld held;
    if (directoryAdmitsNoNewFile(target)) return checkInPlace(target, Replacement::InPlaceNoNewFile);
    if (isMountRoot(target)) return checkInPlace(target, Replacement::InPlaceNoRename);
    const bool copied = target.exists && content;
    std::string temporary;
    FileDescriptor descriptor(createTemporary(target, 0600, temporary));
    if (descriptor.get() < 0) {
        const int error = errno;
        if (!writtenInPlaceAfter(error, target.exists)) throwFileError(target.name, "create temporary file", error);
        return checkInPlace(target, Replacement::InPlaceNoNewFile);
    }
    try {
        // One byte, taken back at once: a file system without room refuses it, even where
        // nothing is copied.
        writeAll(descriptor.get(), "\n", target.name);
        if (::ftruncate(descriptor.get(), 0) != 0 || ::lseek(descriptor.get(), 0, SEEK_SET) != 0)
            throwFileError(target.name, "truncate", errno);
        if (copied) {
            takeTargetsModeAndGroup(descriptor.get(), target);
            writeAll(descriptor.get(), *content, target.name);
        }
    } catch (...) {
        removeTemporaryAndRethrow(target, temporary);
    }
    completeTemporary(descriptor, target, temporary);
    if (!copied) {
        if (const int error = removeTemporary(target, temporary); error != 0)
            throw FileError(target.name, "remove temporary file", notRemoved(target, temporary, error), error);
        if (target.exists && renameRefused(target)) return checkInPlace(target, Replacement::InPlaceNoRename);
        return Replacement::ThroughNewFile;
    }
    const int error = renameTemporary(target, temporary);
    if (error == 0) return Replacement::ThroughNewFile;
    if (!writtenInPlaceAfter(error, target.exists)) throwFileError(target.name, "rename", error);
    return checkInPlace(target, Replacement::InPlaceNoRename);
}

}  // namespace corvane
