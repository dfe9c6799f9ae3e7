#pragma once
// Another user's directory in a sticky directory that everyone may write, which she swaps, while
// corvane works under it, for her link to the caller's private directory (renameat2 with
// RENAME_EXCHANGE): a path checked once and then used again by name would reach the caller's own
// files. Both directories hold a file of the same name, so that a test can tell which one was used.

#include "support/TempDir.h"

#include <filesystem>
#include <string>

namespace corvane::testing {

class SwappedDirectory {
public:
    // Makes them under dir, each holding name: hers with "hers", the caller's (root's, 0700) with
    // "root's". Needs root, to give her directory and link their owner.
    SwappedDirectory(const e2e::TempDir& dir, const std::string& name);

    // What corvane is given: name in her directory, through the sticky directory.
    std::string path() const;
    // What the caller's private directory holds under name, and what hers holds now, wherever it
    // has been moved.
    std::string inPrivate() const;
    std::string inHers() const;
    // Exchanges her directory with her link to the caller's. Throws std::runtime_error on failure.
    void swap() const;

private:
    std::filesystem::path sticky_;
    std::filesystem::path private_;
    std::string name_;
};

}  // namespace corvane::testing
