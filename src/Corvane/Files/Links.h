#pragma once
// Following symbolic links and opening what they lead to, as the kernel would with all its
// protections on at Debian's levels, whatever the system's settings (OtherUsers.h): in a sticky
// directory that others may write, a link or a regular file of another user may have been put
// there to turn a write elsewhere or to read it (a regular file also where the directory's group
// may write it), and a FIFO of another user passes what is written to its owner. Where the
// kernel's protection refuses first, the refusal is named as corvane names it.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvane {

// The path with every symbolic link at its end followed, a relative link read against the link's
// own directory; the path itself when it is no link. A dangling link gives the path it points to.
// Links are followed as the kernel follows them with fs.protected_symlinks on, whatever the
// system's setting: in a sticky directory that others may write, only a link of this user or of
// the directory's owner, since another user may have put one there to turn a write elsewhere.
// Throws FileError (the link, "follow link", "a symbolic link of another user in a sticky
// directory that others may write is not followed", 0) for such a link, also among the
// directories of the path or of a link's text (refuseLinksAmongDirectories), and FileError (path,
// "readlink", reason) when a link cannot be read (ELOOP after 40 links). One of /proc's links to
// open files (/dev/fd/N, /proc/self/fd/N), which no other user can put anywhere and whose text
// may name a pipe, is where it stops: that path is given, for the kernel to follow.
std::string followLinks(const std::string& path);

// The links among the path's directories (the "/tmp/x" of "/tmp/x/file") are followed by the kernel,
// which applies its protection of links to them too (fs.protected_symlinks): this applies it
// whatever the system's setting, from the left. Throws FileError (the link, "follow link", "a
// symbolic link of another user in a sticky directory that others may write is not followed", 0)
// for such a link among them; one that cannot be looked at is left for what opens the path to
// report. followLinks does this at each link it follows.
void refuseLinksAmongDirectories(const std::string& path);

// Whether path, as followLinks gave it, is one of /proc's links to open files, where it stopped.
bool isLinkToOpenFile(const std::string& path);

// open(2) of what followLinks leads to, retried when interrupted and never waiting: the descriptor,
// or -1 with errno set. A link put there since is not followed (O_NOFOLLOW), but for a /proc link
// to an open file. It is opened with O_NONBLOCK, checked on its descriptor, then made blocking
// again. A FIFO of another user is refused (its owner could read what is written), also one made
// there since the links were followed: FileError (path, "open", "a FIFO of another user is
// refused, as its owner could read what is written", 0), as requireModeCanBeSet refuses it; a
// FIFO that no one reads is not waited for: FileError (path, "open", "a FIFO that no one reads is
// refused, as its reader would be waited for", 0). With O_CREAT, an existing regular file is
// refused as the kernel refuses it with fs.protected_regular on, whatever the system's setting:
// in a sticky directory that others may write, one of another user who does not own the
// directory, since its owner reads what is written (FileError (path, "open", "a file of another
// user in a sticky directory that others may write is refused, as its owner could read what is
// written", 0)); a sticky directory that its group may write counts as one that others may write
// here (fs.protected_regular at 2). Where the kernel refused such a FIFO or file first (EACCES),
// the same FileError is thrown. Throws what followLinks throws. Given made, with O_CREAT, a file
// that the open makes (what a dangling link leads to) is made new (O_EXCL) and its path put in
// made; made is left as it is otherwise.
int openFollowingLinks(const std::string& path, int flags, mode_t mode = 0, std::string* made = nullptr);

// open(2) for reading of what followLinks leads to, retried when interrupted: the descriptor, or -1
// with errno set. A read by path follows links by the rule a write follows (another user's link in
// a sticky directory that others may write could hand over a file only this process may read), and
// a link put there since is not followed (O_NOFOLLOW), but for a /proc link to an open file. The
// open waits as any open does (a FIFO's for its writer). Throws FileError (the link, "follow link",
// ...) as followLinks does; any other failure to follow the links (ENOTDIR, ELOOP, EACCES) is the
// open's: -1 with that errno, as the kernel's own following would give it.
int openToReadFollowingLinks(const std::string& path, int flags);

}  // namespace corvane
