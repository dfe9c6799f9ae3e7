#pragma once
// The modes that a file which is to hold a secret needs: its owner alone may read it (0600).

#include <string>

namespace corvane {

// For a file that is to hold a secret: where fd is a regular file, this process must be able to
// make its mode 0600 (as its owner, or as root), found by setting the mode to itself, which changes
// nothing; one already 0600 passes as it is. Throws FileError (name, "chmod", reason) when it may
// not: a file of another user. A named FIFO (one that others can open by its name) must be this
// user's, root included, since its owner could read it whatever its mode: FileError (name, "open",
// "a FIFO of another user is refused, as its owner could read what is written", 0). An anonymous
// pipe, a socket or a device passes. Whether fd is a regular file.
bool requireModeCanBeSet(int fd, const std::string& name);

// Whether fd is a regular file, which then gets mode 0600 unless it has it already (FileError
// (name, "chmod", reason)).
bool makePrivate(int fd, const std::string& name);

}  // namespace corvane
