#pragma once
// Replacing a regular file as a whole, so that a reader sees the old content or the new one,
// never a part: through a new file renamed over it or, where its directory or a mount refuses
// that, by writing it in place (InPlace.h); and finding beforehand, without changing what the
// file holds, how a replacement would go.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvane {

// How a regular file, or a missing one, is replaced as a whole.
enum class Replacement {
    ThroughNewFile,    // a new file beside it, renamed over it
    InPlaceNoNewFile,  // the file itself rewritten (writeInPlace): its directory admits no new file
    InPlaceNoRename,   // the same, as no new file may be renamed over it (a mount point, a sticky directory)
};

// Who may read the file a replacement leaves.
enum class FileAccess {
    Kept,     // as before: a new file takes the old one's mode, or 0666 less the umask
    Private,  // its owner alone (0600), also when it is written in place: a file whose mode cannot be
              // made so (requireModeCanBeSet: another user's) is refused there, as it keeps a secret
};

// What is replaced: a regular file (when exists) or a missing one in an existing directory, at
// path, which is no symbolic link; failures name it name. mode is what a replacement of an
// existing file gets, less its set-user-ID, set-group-ID and sticky bits, which a file this
// process makes never carries: the file's own mode, or 0600 for FileAccess::Private. group is the
// existing file's group, which a new file for FileAccess::Kept gets where this process may give
// it (root, or an owner who is in that group); where it may not, the new file's mode loses the
// group's bits, so that no group gains what it did not have. A private file's group is not
// looked at.
struct FileTarget {
    std::string path;
    std::string name;
    bool exists = false;
    mode_t mode = 0;
    FileAccess access = FileAccess::Kept;
    gid_t group = 0;
};

// Replaces the target's content by bytes, so that a reader sees the old content or the new one,
// never a part, with the termination signals held meanwhile. The bytes go to a new file beside it
// (".corvane-" and six characters: short, so that it fits wherever the target's name does), which
// takes the target's mode and group (FileTarget), is flushed to disk and renamed over the target. A
// directory that is immutable or append-only (read from its attributes before any new file is made:
// an append-only one would take the new file but let it be neither renamed nor removed) takes no
// new file: an existing target is written in place at once (InPlaceNoNewFile), and a missing one
// throws FileError (name, "create temporary file", "Operation not permitted" for an immutable
// directory, "its directory is append-only, so a new file made there could be neither renamed nor
// removed" for an append-only one). Where the directory refuses the new file, or the rename over an
// existing file is refused, for lack of permission (EACCES, EPERM: a locked directory, a sticky one
// of another user) or by a mount (EBUSY: a file bind-mounted there; EROFS: a directory on a
// read-only mount, which may still hold a writable file bind-mounted into it, as a container with a
// read-only root is handed one), the file is written in place: opened for writing without following
// a link, without waiting (a FIFO put there never blocks it) and only as a regular file (for
// FileAccess::Private, made 0600, and refused where it is another user's in a sticky directory that
// others may write, as openFollowingLinks refuses it), then written by writeInPlace, so bytes must
// be text that its reader takes with white space after it (JSON). How it was replaced. Throws
// FileError (name, operation, reason): "create temporary file", "write", "fsync", "rename" (another
// refusal), "open", "chmod" (a private file of another user written in place). The new file is
// removed on every failure; where it cannot be (a directory made append-only meanwhile), the
// failure names it, its reason ending in " (and the new file <its path> could not be removed:
// <reason>)", and a refused rename then throws so (FileError (name, "rename", reason)) instead of
// writing the file in place and leaving the new file unsaid.
// known is how the caller found this target replaced before (by replaceFile or checkReplacement):
// where that was in place and the target exists, the file is written in place at once, with no new
// file (which would only be refused, and left behind by a kill meanwhile), and known is returned; a
// file found missing there (removed since it was examined) is replaced as without it.
Replacement replaceFile(const FileTarget& target, std::string_view bytes,
                        Replacement known = Replacement::ThroughNewFile);

// How the target can be replaced, found by doing what replaceFile does, without changing what the
// file holds. content is the existing file's content as its reader read and checked it through the
// one descriptor it opened: the new file takes it, with the target's mode and group (FileTarget),
// and is renamed over the file, so that a kill at any moment leaves the file's content; nothing but
// that content is ever copied, whatever has been put at the path since. Without content (nothing
// reads the file back, as for a file that is to be replaced whatever it holds) nothing is copied:
// the new file is removed again, and whether a rename over the file would be refused is told from
// the file and its directory (a mount point; an immutable or append-only file; a sticky directory
// where neither is this user's, unless this process holds CAP_FOWNER and its user namespace maps
// the file's owner and group, as the kernel requires for that override: an owner shown as the
// overflow id counts as unmapped wherever the namespace leaves ids out). The new file takes one
// byte first, truncated away again, so that a file system without room shows even where nothing is
// copied. A directory that is immutable or append-only takes no new file, as in replaceFile:
// nothing is made there, an existing file is found to be written in place (InPlaceNoNewFile), and a
// missing one is refused with replaceFile's failure. Where replaceFile would write in place, the
// file is opened for writing (and for FileAccess::Private, its mode must be one this process may
// set, and it must not be another user's in a sticky directory that others may write), and closed
// again. Throws FileError as replaceFile does: "create temporary file" (a missing directory, a
// read-only mount without the file, a missing file in an immutable or append-only directory),
// "write" (a full file system), "rename", "open" (a file that cannot be written in place: an
// immutable one, an append-only one, one without write permission, one on a read-only mount, a
// private one of another user in a shared sticky directory), "chmod" (a private one of another
// user); "remove temporary file" ("the new file <its path> could not be removed: <reason>") where
// the new file made only to try the directory is left behind.
Replacement checkReplacement(const FileTarget& target, std::optional<std::string_view> content);

}  // namespace corvane
