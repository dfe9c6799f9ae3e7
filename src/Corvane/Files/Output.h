#pragma once
// Opening a file to write into it in place where another user may have put something in its
// place: what its owner could read is refused before a byte is written.

#include <string>

namespace corvane {

struct ResolvedPath;

// Opens, and makes where it is missing, what resolved names, for writing (O_WRONLY), named name in
// failures: the descriptor, or -1 with errno set for a failure that no rule names.
// - Opened with O_NONBLOCK and checked on its descriptor before anything waits for it, then made
//   blocking again.
// - A missing file is made new (O_EXCL) with mode 0600, and made is set.
// - A FIFO of another user is refused (refuseFifoOfAnotherUser), also one that the kernel refused
//   first with EACCES (fs.protected_fifos).
// - A FIFO that no one reads: FileError (name, "open", "a FIFO that no one reads is refused, as
//   its reader would be waited for", 0).
// - A regular file of another user in a guarded sticky directory is refused
//   (refuseFileOfAnotherUserInSharedSticky), also one that the kernel refused first with EACCES
//   (fs.protected_regular).
// - A link in /proc as the last name (/dev/fd/N: ResolvedPath::endsAtProcLink) is opened as the
//   kernel follows it, and neither made new nor judged by the sticky rule, as its file's directory
//   is not known.
int openOutputFile(const ResolvedPath& resolved, const std::string& name, bool& made);

}  // namespace corvane
