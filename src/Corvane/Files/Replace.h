#pragma once
// Replacing a regular file as a whole, so that a reader sees the old content or the new one,
// never a part: through a new file renamed over it or, where its directory or a mount refuses
// that, by writing it in place (InPlace.h); and finding beforehand, without changing what the
// file holds, how a replacement would go. Everything works from the descriptor of the file's
// directory (Resolve.h), never from its path.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvane {

struct ResolvedPath;

// How a regular file, or a missing one, is replaced as a whole.
enum class Replacement {
    ThroughNewFile,    // a new file beside it, renamed over it
    InPlaceNoNewFile,  // the file itself rewritten (writeInPlace): its directory admits no new file
    InPlaceNoRename,   // the same, as no new file may be renamed over it (a mount point, a sticky directory)
};

// Who may read the file a replacement leaves.
enum class FileAccess {
    Kept,     // as before: a new file takes the old one's mode, or 0600 where there was none
    Private,  // its owner alone (0600), also when it is written in place: a file whose mode cannot be
              // made so (requireModeCanBeSet: another user's) is refused there, as it keeps a secret
};

// What is replaced: a regular file (when exists) or a missing one, entry of an open directory.
struct FileTarget {
    int directory = -1;  // the directory's descriptor (ResolvedPath::directory), open while the target is used
    std::string entry;   // the file's name in it, no symbolic link
    std::string path;    // the path that reached it (ResolvedPath::shownPath), to name a new file made beside it
    std::string name;    // what failures name the target
    bool exists = false;
    // What a replacement of an existing file gets, less its set-user-ID, set-group-ID and sticky
    // bits, which a file this process makes never carries: the file's own mode, or 0600 for
    // FileAccess::Private.
    mode_t mode = 0;
    FileAccess access = FileAccess::Kept;
    // The existing file's group, which a new file for FileAccess::Kept gets where this process
    // may give it (root, or an owner in that group) and the user namespace maps it
    // (namespaceMapsGroup); elsewhere the new file's mode loses the group's bits, so that no group
    // gains what it did not have. A private file's group is not looked at.
    gid_t group = 0;
};

// The target that resolved names, named name in failures, with directory, entry and path set.
FileTarget fileTargetOf(const ResolvedPath& resolved, std::string name);

// Replaces the target's content by bytes, with the termination signals held meanwhile. How it
// was replaced.
// - Through a new file: ".corvane-" and six characters beside it (short, so that it fits wherever
//   the target's name does), with the target's mode and group (FileTarget), flushed to disk and
//   renamed over the target. For a missing target it is 0600, whatever the umask.
//
// - An immutable or append-only directory (read from its attributes before any new file is made:
//   an append-only one would take it but let it be neither renamed nor removed) takes no new
//   file: an existing target is written in place at once (InPlaceNoNewFile).
// - A target that is a mount point (a file bind-mounted there), which no rename goes over, is
//   written in place at once too (InPlaceNoRename): no new file is made in its directory first.
// - Where the directory refuses the new file, or the rename over an existing file is refused, for
//   lack of permission (EACCES, EPERM: a locked directory, a sticky one of another user) or by a
//   mount (EBUSY: a file bind-mounted there; EROFS: a read-only directory that may still hold a
//   writable file bind-mounted into it), the file is written in place.
//
// - Written in place: opened for writing without following a link, without waiting, only as a
//   regular file, then written by writeInPlace, so bytes must be text that its reader takes with
//   white space after it (JSON). For FileAccess::Private it is made 0600, and refused where it is
//   another user's in a guarded sticky directory (refuseFileOfAnotherUserInSharedSticky).
// - known is how the caller found the target replaced before (by replaceFile or
//   checkReplacement): in place, an existing target is written in place at once, with no new file
//   (which would only be refused, and left behind by a kill meanwhile), and known is returned. A
//   file removed since takes the usual way.
//
// Throws FileError (name, operation, reason):
// - "create temporary file": "Operation not permitted" for a missing target in an immutable
//   directory, "its directory is append-only, so a new file made there could be neither renamed
//   nor removed" for one in an append-only directory; any other refusal of the new file;
// - "write", "fsync", "rename" (another refusal), "open", "chmod" (a private file of another user
//   written in place).
// The new file is removed on every failure. Where it cannot be (a directory made append-only
// meanwhile), the reason ends in " (and the new file <its path> could not be removed:
// <reason>)", and a refused rename then throws so ("rename") instead of writing in place.
Replacement replaceFile(const FileTarget& target, std::string_view bytes,
                        Replacement known = Replacement::ThroughNewFile);

// How the target can be replaced, found by doing what replaceFile does without changing what the
// file holds.
// - content is the existing file's content as its reader read and checked it through the one
//   descriptor it opened: the new file takes it, with the target's mode and group, and is renamed
//   over the file, so that a kill at any moment leaves the file's content. Nothing else is ever
//   copied.
// - Without content (a file to be replaced whatever it holds) nothing is copied: the new file is
//   removed again, and whether a rename over the file would be refused is told from the file and
//   its directory: an immutable or append-only file, a sticky directory where neither is this
//   user's, unless this process may override that (overridesFileOwner).
//
// - The new file takes one byte first, truncated away again, so that a file system without room
//   shows even where nothing is copied.
// - A directory that is immutable or append-only takes no new file, and a target that is a mount
//   point gets none beside it, as in replaceFile.
// - Where replaceFile would write in place, the file is opened for writing and closed again (for
//   FileAccess::Private, its mode must be one this process may set, and it must not be another
//   user's in a guarded sticky directory).
//
// Throws FileError as replaceFile does:
// - "create temporary file" (a read-only mount without the file, a missing file in an immutable
//   or append-only directory), "write" (a full file system), "rename";
// - "open" (a file that cannot be written in place: an immutable one, an append-only one, one
//   without write permission, one on a read-only mount, a private one of another user in a
//   guarded sticky directory), "chmod" (a private one of another user);
// - "remove temporary file" ("the new file <its path> could not be removed: <reason>") where the
//   new file made only to try the directory is left behind.
Replacement checkReplacement(const FileTarget& target, std::optional<std::string_view> content);

}  // namespace corvane
