#pragma once
// The steps of the credentials output (CredentialsOutput, in Auth.h) on the file it is given:
// telling a descriptor of this process from a file, opening a file to write into it in place
// where another user may have put something in its place (what its owner could read is refused
// before a byte is written), and reserving the room of such a write before the log-in.

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace corvane {

struct ResolvedPath;

// The descriptor that resolved leads to, where its walk ended at a link in this process's own
// /proc/self/fd or /proc/thread-self/fd (ResolvedPath::endsAtProcLink: /dev/stdout, /dev/fd/N,
// /proc/self/fd/N) and the descriptor is one this process was given when it started, to be
// written where it stands; nullopt where the walk ended elsewhere than in /proc. Failures are
// named name.
// - A descriptor given is told by FD_CLOEXEC (givenAtStart, in Descriptors.h), which none has
//   after exec(2), as exec closes those: every descriptor that corvane opens itself is
//   close-on-exec.
// - A number in that list that holds no descriptor given (one of corvane's own, a closed number:
//   /dev/fd/9, /dev/fd/1 with standard output closed) names no file, as for a read of the same
//   path: FileError (name, "open", "No such file or directory").
//
// - Any other link in /proc as the last name (another process's /proc/<pid>/fd/N, /proc/self/cwd),
//   and any other name missing in a directory of /proc, throws FileError (name, "open", "a link
//   in /proc (as /dev/fd/N or /proc/self/fd/N) that names no descriptor corvane was given is
//   refused, as only such a descriptor is written where it stands: give the file's own path", 0):
//   opened anew, another process's file would be written over from its start.
// - resolved comes from a walk for an open that makes (resolvePath with O_CREAT): a final slash,
//   a descriptor's too (/dev/stdout/), never reaches here, as the walk refuses it first with
//   "Is a directory", before any look-up, as the kernel has it.
std::optional<int> ownDescriptorOf(const ResolvedPath& resolved, const std::string& name);

// The standard descriptor that path names literally, taken without a walk, so that neither /dev
// nor /proc is needed (a chroot, a build root, a tmpfs /dev without the links): 1 for
// "/dev/stdout", 2 for "/dev/stderr", 0 for "/dev/stdin"; nullopt for any other text. Where this
// process was not given that descriptor (closed, and held by the process frame's stand-in):
// FileError (path, "open", "No such file or directory"), as ownDescriptorOf has it.
std::optional<int> standardDescriptorNamed(const std::string& path);

// Opens, and makes where it is missing, what resolved names, for writing (O_WRONLY), named name in
// failures: the descriptor, or -1 with errno set for a failure that no rule names.
// - Opened with O_NONBLOCK and checked on its descriptor before anything waits for it, then made
//   blocking again.
// - A missing file is made new (O_EXCL) with mode 0600, and made is set.
// - A FIFO that the open finds is left to the caller's check of the descriptor
//   (requireModeCanBeSet, which refuses another user's). One that the open cannot take is refused
//   here: another user's (refuseFifoOfAnotherUser), also where the kernel refused it first with
//   EACCES (fs.protected_fifos), and one that no one reads: FileError (name, "open", "a FIFO that
//   no one reads is refused, as its reader would be waited for", 0).
//
// - A regular file of another user in a guarded sticky directory is refused
//   (refuseFileOfAnotherUserInSharedSticky), also one that the kernel refused first with EACCES
//   (fs.protected_regular); so is a socket file of another user there, which the open refuses
//   (EACCES or ENXIO) whoever runs it.
// - A link of another user in a guarded sticky directory, put at the name since the walk, is
//   refused as the walk refuses it (refuseLinkOfAnotherUserInSharedSticky, named by the path the
//   walk took), also where the kernel refused the open first with EACCES.
// - resolved ends at no link in /proc: ownDescriptorOf takes or refuses those.
int openOutputFile(const ResolvedPath& resolved, const std::string& name, bool& made);

// Refuses a file-size limit (the soft RLIMIT_FSIZE: ulimit -f, systemd's LimitFSIZE=) that would
// stop a write of size bytes from byte offset short of its end, with part of it written (EFBIG),
// so that it shows before something that cannot be repeated: FileError (name, "write", "the
// file-size limit (ulimit -f) of <limit> bytes leaves room for <room> bytes from byte <offset>,
// fewer than the <size> that writing the credentials there may take", 0). Nothing without a limit.
void requireRoomUnderFileSizeLimit(off_t offset, std::size_t size, const std::string& name);

// requireRoomUnderFileSizeLimit for a write(2) on the regular file open as fd, from where it lands:
// the file's end where fd appends (O_APPEND), else fd's offset. Nothing where fd is no regular
// file, which no such limit bounds. Throws FileError (name, "stat", "fcntl" or "seek", reason) too.
void requireRoomUnderFileSizeLimitAt(int fd, std::size_t size, const std::string& name);

// Reserves room in a regular file for a write in place to come, without changing what it holds or
// its length (fallocate with FALLOC_FL_KEEP_SIZE), so that a full file system shows at once rather
// than at a write after something that cannot be repeated.
// - size bytes from the start of the file open as fd; nothing where fd is no regular file, or its
//   file system cannot reserve room (EOPNOTSUPP).
// - A file-size limit is looked at first (requireRoomUnderFileSizeLimit from byte 0): for size
//   bytes, or the old text where it is longer, as far as writeInPlace pads it (textFileByteLimit).
//
// - Nothing frees it but the write's own cut to its length (writeInPlace, in InPlace.h): a cut to
//   a length read earlier would take what another writer appended since. A write that never comes
//   leaves up to size bytes of blocks past the file's end, which its size does not show.
// - Throws FileError (name, "fallocate", reason): "No space left on device" for a file system
//   without the room; FileError (name, "stat", reason); FileError (name, "write", ...) for a limit.
void reserveRoom(int fd, std::size_t size, const std::string& name);

// reserveRoom in the regular file that resolved names, opened for writing without following a link
// put there since and without waiting: FileError (name, "open", ...) as openRegularFile words it.
void reserveRoomAt(const ResolvedPath& resolved, std::size_t size, const std::string& name);

}  // namespace corvane
