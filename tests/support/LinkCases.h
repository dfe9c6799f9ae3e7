#pragma once
// Symbolic links as another user may plant them: in a sticky directory that others may write
// (as /tmp), in a sticky one that only its group may write, and in a plain one, each link made by
// the caller, by the directory's owner or by another user, and leading to a file, to nothing, or
// to a directory that the path goes on into. Then the caller's link in the plain directory that
// leads on to a second link in the sticky directory that others may write, of each owner: as its
// text, or as the directory of its text.
// corvane follows all of them but another user's link in either sticky directory, wherever the
// link stands in the path and whatever the system's setting: the kernel's protection of links
// (fs.protected_symlinks) refuses the first where a path ends at it, and corvane judges the second
// as it judges files there (fs.protected_regular = 2).

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::testing {

struct LinkCase {
    std::string name;
    std::filesystem::path link;    // the link the rule judges: the one given, or the second of two
    std::filesystem::path path;    // what is given: the (first) link, or a name under it where it leads to a directory
    std::filesystem::path target;  // in a plain directory that everyone may write; missing for a dangling link
    bool refused = false;          // what the rule refuses, naming link
    std::string refusal;           // its words where refused: "<link>: follow link: ..."
    bool dangling = false;         // whether the link leads to nothing
};

// Makes the directories, links and targets under dir (which must let everyone in) for a caller
// of uid caller; each existing target holds content and belongs to the caller, with mode 0644, and
// a directory a link leads to lets everyone write it.
// Needs root, to give the links their owners.
std::vector<LinkCase> makeLinkCases(const std::filesystem::path& dir, uid_t caller, const std::string& content);

// The same cases reached through the links of /proc, which the rule must not let a path get past:
// each path after "/proc/self/root", and from dir after "/proc/self/cwd/" (for a caller whose
// working directory is dir), with the refusal naming the link as that path reaches it.
std::vector<LinkCase> throughProc(const std::vector<LinkCase>& cases, const std::filesystem::path& dir);

}  // namespace corvane::testing
