#pragma once
// Resolving a path once into the descriptor of the directory that holds its last name. Its links
// are followed by corvane's rule (OtherUsers.h) one name at a time, each opened from the
// descriptor of the directory before it with no link followed by the kernel. Every later step
// works from that descriptor, so that nothing renamed in one of the path's directories since can
// turn it elsewhere.

#include "Corvane/Files.h"

#include <string>
#include <sys/stat.h>

namespace corvane {

// A path resolved by resolvePath.
struct ResolvedPath {
    // The directory that holds the last name, opened with O_PATH; -1 where the path names an
    // open file (namesOpenFile).
    FileDescriptor directory{-1};
    // The last name in that directory: no link, but for one put there since; "." where the path
    // names a directory by a final slash or is "/".
    std::string entry;
    // The path the walk took, with no link left: for a message about a file made in directory.
    // For a path that names an open file, the path that the kernel is left to follow.
    std::string path;
    // Whether the last name was reached through a symbolic link.
    bool throughLink = false;

    bool namesOpenFile() const { return directory.get() < 0; }
};

// Resolves path, named name in failures.
// - Each name is opened from its directory's descriptor without following a link (O_PATH,
//   O_NOFOLLOW). A symbolic link is then read from its own descriptor and its text walked in
//   its place, a relative one from the link's directory.
// - A link is followed only where the sticky rule allows it (stickyRuleAllows): in a sticky
//   directory that others or its group may write, only a link of this user or of the
//   directory's owner. Root is bound too.
// - A link in /proc (/dev/stdin, /dev/fd/N, /proc/self/fd/N), whose text may name a pipe or a
//   deleted file, ends the walk: the path from it on is left for the kernel (namesOpenFile).
// - A missing last name is no failure: entry names it, for a caller that makes it.
// Throws:
// - FileError (the link, "follow link", "a symbolic link of another user in a sticky directory
//   that others may write is not followed", 0), with "that its group may write" for a
//   directory that only its group may write;
// - FileError (name, "open", reason) where a directory on the way cannot be opened (a missing
//   one, a name under a file, one without search permission), and "Too many levels of symbolic
//   links" after 40 links;
// - FileError (name, "readlink", reason) where a link cannot be read.
ResolvedPath resolvePath(const std::string& path, const std::string& name);

// openat(2) of what resolved names, with O_NOCTTY and O_CLOEXEC added, retried when interrupted:
// the descriptor, or -1 with errno set. No link is followed (O_NOFOLLOW: one put there since the
// walk gives ELOOP), but for a path that names an open file, which the kernel follows.
int openResolved(const ResolvedPath& resolved, int flags, mode_t mode = 0);

// The status of what resolved names now, without following a link put there since: fstatat(2)
// of the last name in its directory, or stat(2) of a path that names an open file. False, with
// errno set, where nothing can be looked at.
bool statResolved(const ResolvedPath& resolved, struct stat& status);

}  // namespace corvane
