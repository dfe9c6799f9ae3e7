#pragma once
// The modes that a file which is to hold a secret needs: its owner alone may read it (0600).

#include <string>

namespace corvane {

// What an output is, as the checks of its mode find it.
enum class OutputKind {
    RegularFile,  // written in place, and made 0600
    Stream,       // a FIFO, a pipe, a terminal, a device: taken as it is, and a write may wait for its reader
};

// Finds, changing nothing, that the output open as fd may hold a secret; what it is.
// - A regular file must be one whose mode this process may make 0600 (as its owner, or as root),
//   found by setting the mode to itself; one already 0600 passes as it is. Otherwise FileError
//   (name, "chmod", reason): a file of another user.
// - A named FIFO (one that others can open by its name) must be this user's, root included, since
//   its owner could read it whatever its mode: FileError (name, "open", "a FIFO of another user is
//   refused, as its owner could read what is written", 0).
// - An anonymous pipe, a socket or a device passes.
OutputKind requireModeCanBeSet(int fd, const std::string& name);

// Makes the output open as fd private: a regular file gets mode 0600 unless it has it already
// (FileError (name, "chmod", reason)); anything else is left as it is. What it is.
OutputKind makePrivate(int fd, const std::string& name);

}  // namespace corvane
