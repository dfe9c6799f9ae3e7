#pragma once
// Runs a piece of a test in a child process of its own, for what only a process of its own may
// change without touching the rest of the test run: its mount namespace, its user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace corvane::testing {

// Runs body in a forked child and gives the text it returns. Throws std::runtime_error when the
// child ends without returning one (body threw, or the child crashed or exited).
std::string textFromChild(const std::function<std::string()>& body);

// textFromChild for a body that a fault would hold for ever (a read that waits for a writer who has
// gone, with the signals held back too): a child still running after bound is killed (SIGKILL),
// and that throws, as a failure of the test rather than a hang of the suite.
std::string textFromChildWithin(std::chrono::seconds bound, const std::function<std::string()>& body);

// For a child: gives it a mount namespace of its own, from which no mount propagates back.
// False when that is refused (without root).
bool enterPrivateMountNamespace();

// Writes to a new file at path until its file system has no room left, not a byte: for a small
// file system of the child's own (tmpfs with size=...).
void fillUp(const std::filesystem::path& path);

// For a child: drops root for the user and group nobody (65534), supplementary groups included.
// False when that is refused.
bool becomeNobody();

// For a child run as root: keeps its user but drops the capabilities by which root reads, writes
// and owns any file (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), as root in a user
// namespace has none of them over a file whose owner the namespace does not map. False when that
// is refused.
bool dropFileOverrides();

// For a child run as root: enters a user namespace of its own, whose uid_map and gid_map (lines
// of "inside outside count") a helper process writes from outside it, as a container's runtime
// does. Root holds every capability there, but the kernel grants none of them over a file whose
// owner or group the namespace does not map; such an owner shows as the overflow id (65534).
// False when that is refused.
bool enterUserNamespace(const std::string& uidMap, const std::string& gidMap);

}  // namespace corvane::testing
