#pragma once

#include <string>
#include <vector>

namespace corvane::e2e {

// The paths that lead to standard input: the literal one, which corvane takes without a walk,
// those whose walk ends at descriptor 0 in the process's own list of descriptors, and one whose
// walk ends at a copy of it (run with kStandardInputCopy among the redirections).
inline const std::vector<std::string> kStandardInputPaths{"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0",
                                                          "/proc/thread-self/fd/0", "/dev/fd/../fd/0", "/dev/fd/5"};
inline const std::string kStandardInputCopy = " 5<&0";

}  // namespace corvane::e2e
