#pragma once
// What another user may have put where corvane reads or writes, and the rules that keep it from
// turning a write elsewhere or reading what is written: the kernel's rule for the entries of
// sticky directories, applied whatever the system's settings, and FIFOs of other users. Root is
// bound by them too.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvane {

// Whether the sticky rule lets this process use an entry of owner in the directory whose status
// is directory.
// - Outside a sticky directory that others or its group may write: always.
// - Inside: only an entry of this user or of the directory's owner, since another user may have
//   put it there to turn a write elsewhere or to read it.
// It is the kernel's rule at Debian's levels (fs.protected_symlinks, fs.protected_regular = 2),
// with a directory that only its group may write guarded for links too.
bool stickyRuleAllows(uid_t owner, const struct stat& directory);

// Who may write a sticky directory that the rule guards, for a refusal's words: "others", or "its
// group" where only its group may.
std::string writersOf(const struct stat& directory);

// Refuses to write into a file of another user in a guarded sticky directory, whose owner reads
// what is written there.
// - file is the status of a file opened to be written, directory that of its directory.
// - A regular file that the sticky rule does not allow throws FileError (name, "open", "a file of
//   another user in a sticky directory that others may write is refused, as its owner could read
//   what is written", 0), with "that its group may write" where only its group may.
// - A socket file the same, as "a socket of another user ...": its owner's listener would take
//   what is written.
// - Anything else passes.
void refuseFileOfAnotherUserInSharedSticky(const struct stat& file, const struct stat& directory,
                                           const std::string& name);

// Refuses to follow a symbolic link of another user in a guarded sticky directory, as the walk
// does (resolvePath), for one put where a name was opened since the walk: link is its status,
// directory that of its directory, name its path. It throws FileError (name, "follow link", "a
// symbolic link of another user in a sticky directory that others may write is not followed", 0),
// with "that its group may write" where only its group may; anything else passes.
void refuseLinkOfAnotherUserInSharedSticky(const struct stat& link, const struct stat& directory,
                                           const std::string& name);

// Refuses a FIFO of another user, which passes what is written to its owner's reader, whatever
// its mode and whoever writes.
// - status, a FIFO that this user does not own, throws FileError (name, "open", "a FIFO of
//   another user is refused, as its owner could read what is written", 0).
// - Anything else passes.
void refuseFifoOfAnotherUser(const struct stat& status, const std::string& name);

// Whether fd, whose status is status, is a FIFO that others can open by its name, unlike an
// anonymous pipe.
bool isNamedFifo(int fd, const struct stat& status);

}  // namespace corvane
