/*
 * Sets up two directories holding a file of the same name, one closed to other users and one owned
 * by another user, beside a link that leads from the second place to the first. A test hands out
 * the path, exchanges directory and link while the code under test runs, then compares the two
 * contents to learn which file was reached.
 */
#include "support/SwappedDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <stdio.h>
#include <system_error>
#include <unistd.h>

namespace corvane::testing {
namespace {

constexpr uid_t anotherUser = 4343;

void require(bool done, const std::string& what) {
    if (!done) throw std::system_error(errno, std::generic_category(), "cannot " + what);
}

// Whatever the file holds, or "<missing>".
std::string contentOf(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? e2e::readFileBytes(path) : "<missing>";
}

}  // namespace

SwappedDirectory::SwappedDirectory(const e2e::TempDir& dir, const std::string& name)
    : sticky_(dir.makeSharedSticky()), private_(dir / "private"), name_(name) {
    std::filesystem::create_directory(private_);
    std::filesystem::permissions(private_, std::filesystem::perms(0700));
    dir.write("private/" + name, "root's");
    const std::filesystem::path hers = sticky_ / "x";
    std::filesystem::create_directory(hers);
    // Spells out the "sticky" that makeSharedSticky creates, so the two names must stay the same.
    dir.write("sticky/x/" + name, "hers");
    require(::chown(hers.c_str(), anotherUser, anotherUser) == 0 &&
                ::chown((hers / name).c_str(), anotherUser, anotherUser) == 0,
            "give her directory to her");
    std::filesystem::create_directory_symlink(private_, sticky_ / "y");
    // lchown changes the link itself; chown would follow it and give the private directory away.
    require(::lchown((sticky_ / "y").c_str(), anotherUser, anotherUser) == 0, "give her link to her");
}

std::string SwappedDirectory::path() const { return (sticky_ / "x" / name_).string(); }

std::string SwappedDirectory::inPrivate() const { return contentOf(private_ / name_); }

std::string SwappedDirectory::inHers() const {
    // After a swap her directory is where her link was.
    const bool swapped = std::filesystem::is_symlink(sticky_ / "x");
    // Once swapped, "x" is the link, and reading through it would show the private file.
    return contentOf(sticky_ / (swapped ? "y" : "x") / name_);
}

void SwappedDirectory::swap() const {
    // The exchange is atomic, so both names exist throughout; a second call undoes the first.
    require(::renameat2(AT_FDCWD, (sticky_ / "x").c_str(), AT_FDCWD, (sticky_ / "y").c_str(), RENAME_EXCHANGE) == 0,
            "swap her directory for her link");
}

}  // namespace corvane::testing
