#pragma once
// Resolving a path once into the descriptor of the directory that holds its last name. Its links
// are followed by corvane's rule (OtherUsers.h) one name at a time, each opened from the
// descriptor of the directory before it, with no link followed by the kernel but one in /proc,
// which only the kernel can follow, and then one link alone (never one to a descriptor this
// process was not given). Every later step
// works from that descriptor, so that nothing renamed in one of the path's directories since can
// turn it elsewhere.

#include "Corvane/Files.h"

#include <optional>
#include <string>
#include <sys/stat.h>

namespace corvane {

// A path resolved by resolvePath.
struct ResolvedPath {
    // The directory that holds the last name, opened with O_PATH.
    FileDescriptor directory{-1};
    // The last name in that directory: no link (but for one put there since, or endsAtProcLink);
    // "." where the path is "/" or ends in ".", and ".." where it ends in "..".
    std::string entry;
    // The path the walk took, for messages: with the text of each link in its place, and a link in
    // /proc as it was given.
    std::string shownPath;
    // Whether the last name was reached through a symbolic link.
    bool throughLink = false;
    // Whether the last name is a link in /proc (/dev/stdin, /dev/fd/N, /proc/self/fd/N), whose
    // text may name a pipe or a deleted file: only the kernel can follow it, from directory.
    bool endsAtProcLink = false;
    // Whether the path ends in a slash, which asks the last name to be a directory.
    bool directoryOnly = false;
};

// Whether fd is open on /proc, whose links only the kernel can follow.
bool onProc(int fd);

// The number of the descriptor that resolved names, where its walk ended at a link in this
// process's own list of descriptors (/proc/self/fd or /proc/thread-self/fd, where /dev/stdin and
// /dev/fd/N lead); nullopt for any other last name, another process's /proc/<pid>/fd/N included.
std::optional<int> ownDescriptorNumber(const ResolvedPath& resolved);

// Where resolved's last name is a number in this process's own list of descriptors that holds no
// descriptor it was given (givenAtStart, in Descriptors.h): one of corvane's own, or a closed
// number. Such a path names no file, as the kernel finds a closed number, in every role: throws
// FileError (name, "open", "No such file or directory"). A path that /dev/stdin leads to where
// standard input was closed (held by the process frame's stand-in) is one.
void refuseDescriptorNotGiven(const ResolvedPath& resolved, const std::string& name);

// Resolves path for an open with flags (of which O_CREAT counts; 0 for one that makes nothing),
// named name in failures.
// - Each name is opened from its directory's descriptor without following a link (O_PATH,
//   O_NOFOLLOW). A symbolic link is then read from its own descriptor and its text walked in
//   its place, a relative one from the link's directory.
// - A link is followed only where the sticky rule allows it (stickyRuleAllows): in a sticky
//   directory that others or its group may write, only a link of this user or of the
//   directory's owner. Root is bound too.
// - A link in /proc (/proc/self, /proc/self/cwd, /proc/self/root) is followed by the kernel from
//   its directory's descriptor, one link alone, and the rest of the path walked from where it
//   leads by the same rule. One that is the last name is left for the kernel to open
//   (endsAtProcLink).
//
// - A link on the way in this process's own list of descriptors to one it was not given names
//   nothing, as the kernel finds a closed number (/dev/fd/3/0 with no descriptor 3 given,
//   /dev/stdin/. with standard input closed): never a walk on through a descriptor of corvane's own
//   there. A last name is left to the caller (refuseDescriptorNotGiven).
// - A missing last name is no failure: entry names it, for a caller that makes it.
// - A last name with a final slash, for O_CREAT, is not looked up: no open makes a directory.
// - What the kernel's own walk does, it does: ".." goes to the parent of where a link led, and a
//   path of PATH_MAX bytes or more is too long.
//
// Throws:
// - FileError (the link, "follow link", "a symbolic link of another user in a sticky directory
//   that others may write is not followed", 0), with "that its group may write" for a
//   directory that only its group may write;
// - FileError (name, "open", reason) where a directory on the way cannot be opened (a missing
//   one, a name under a file, one without search permission, a descriptor not given: "No such
//   file or directory"), "Not a directory" for a final slash after anything else, and "File name
//   too long";
// - FileError (name, "open", "Too many levels of symbolic links") after 40 links, counted as the
//   kernel counts them, those in /proc too: /dev/fd/3 takes three (/dev/fd, /proc/self, fd/3),
//   /proc/mounts two (mounts, self);
// - FileError (name, "open", "Is a directory") for a final slash with O_CREAT, whatever the last
//   name is, once its directory may be searched;
// - FileError (name, "readlink", reason) where a link cannot be read.
ResolvedPath resolvePath(const std::string& path, const std::string& name, int flags = 0);

// The flags that an open of resolved's last name from its directory adds: O_NOFOLLOW (a link put
// there since the walk gives ELOOP), but for a link in /proc, which the kernel follows, and
// O_DIRECTORY for a path with a final slash.
int lastNameFlags(const ResolvedPath& resolved);

// openat(2) of what resolved names from its directory, with lastNameFlags, O_NOCTTY and O_CLOEXEC
// added, retried when interrupted: the descriptor, or -1 with errno set. A path with a final slash
// is made by no open (EISDIR for O_CREAT, as the kernel has it).
int openResolved(const ResolvedPath& resolved, int flags, mode_t mode = 0);

// The status of what resolved names now (fstatat(2) of the last name in its directory), without
// following a link put there since, but for a link in /proc. False, with errno set, where nothing
// can be looked at.
bool statResolved(const ResolvedPath& resolved, struct stat& status);

}  // namespace corvane
