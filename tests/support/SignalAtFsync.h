#pragma once
// Sends a signal to a process in the middle of a file save, deterministically: the process is
// traced (TracedChild.h), and the signal goes out while the thread that saves is held where it
// enters fsync(2), after the new content is written and before it is renamed into place. A save
// that lets the signal cut it short leaves its new file behind. In the same way a file can be
// swapped for another while the process is held where it opens it.

#include "support/TracedChild.h"

#include <functional>
#include <string>

namespace corvane::testing {

// Runs body in a child process as runTraced does, and sends signalNumber to the whole child
// process when one of its threads first enters fsync; signalled tells whether it did. The child
// starts with signalNumber at its default disposition.
SignalledRun runSignalledAtFirstFsync(const std::function<int()>& body, int signalNumber);

// Runs body in a child process as runSignalledAtFirstFsync does, and calls act, in this process,
// while a thread of the child is held where it first enters openat(2) for path, before the call
// runs; signalled then tells whether act ran. No signal is sent. path is matched as given, or by
// its last name where the call opens that from a directory's descriptor; an open with O_PATH (a
// look on the way to a name) does not count.
SignalledRun runActingAtFirstOpen(const std::function<int()>& body, const std::string& path,
                                  const std::function<void()>& act);

// runActingAtFirstOpen, acting where a thread of the child enters its occurrence-th openat(2) for
// path (1 for the first): for a swap between two opens of one file.
SignalledRun runActingAtOpen(const std::function<int()>& body, const std::string& path, int occurrence,
                             const std::function<void()>& act);

// runActingAtFirstOpen, acting where a thread of the child first enters openat(2) with a path and
// flags that accept takes: for a name opened from a directory's descriptor, or one open of a name
// among several (accept may look at its flags).
SignalledRun runActingAtFirstOpenWhere(const std::function<int()>& body,
                                       const std::function<bool(const std::string& path, int flags)>& accept,
                                       const std::function<void()>& act);

// Whether path's last name is name: for runActingAtFirstOpenWhere, whether the path is given whole
// or relative to a directory's descriptor.
bool endsWithName(const std::string& path, const std::string& name);

// runActingAtFirstOpen, acting where a thread of the child first enters newfstatat(2) (stat, lstat)
// for path: for a swap between the look at a file and what is done with it.
SignalledRun runActingAtFirstStat(const std::function<int()>& body, const std::string& path,
                                  const std::function<void()>& act);

}  // namespace corvane::testing
