#pragma once
// What another user may have put where corvane reads or writes, and the rules that keep it from
// turning a write elsewhere or reading what is written: the kernel's rule for the entries of sticky
// directories, applied at Debian's levels (fs.protected_symlinks = 1, fs.protected_regular = 2)
// whatever the system's settings, and FIFOs of other users. Root is bound by them too.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvane {

// Who, besides the owner of an entry and the directory's, may write a sticky directory that the
// kernel's rule for its entries guards: others, for a link to follow (fs.protected_symlinks); others
// or the directory's group, for a file to write into (fs.protected_regular at 2, Debian's value).
enum class Guarded { WritableByOthers, WritableByGroupOrOthers };

// Whether the kernel's rule for entries of sticky directories lets this process use one of owner
// in the directory dir: outside a guarded directory always, inside only one of this user or of the
// directory's owner, since another user may have put it there to turn a write elsewhere or to read
// it. Throws FileError (name, "stat", reason) when the directory cannot be examined.
bool stickyRuleAllows(uid_t owner, const std::string& dir, Guarded guarded, const std::string& name);

// A file written in place keeps its owner, who reads what is written: in a sticky directory that
// others (or its group) may write, one that another user made there first is refused. file is the
// status of a file opened to be written, found at path: a regular file that neither this user nor
// the directory's owner owns, in such a directory, throws FileError (name, "open", "a file of
// another user in a sticky directory that others may write is refused, as its owner could read
// what is written", 0), as the kernel refuses it with fs.protected_regular at 2; FileError (name,
// "stat", reason) when its directory cannot be examined. Anything else passes.
void refuseFileOfAnotherUserInSharedSticky(const struct stat& file, const std::string& path, const std::string& name);

// A FIFO of another user passes what is written to its owner's reader, whatever its mode and
// whoever writes: status, a FIFO that this user does not own, throws FileError (name, "open", "a
// FIFO of another user is refused, as its owner could read what is written", 0). Anything else
// passes.
void refuseFifoOfAnotherUser(const struct stat& status, const std::string& name);

// Whether fd, whose status is status, is a FIFO that others can open by its name, unlike an
// anonymous pipe.
bool isNamedFifo(int fd, const struct stat& status);

}  // namespace corvane
