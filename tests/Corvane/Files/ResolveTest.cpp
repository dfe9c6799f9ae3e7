#include "Corvane/Files/Resolve.h"

#include "Corvane/Errors.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// What an open gave, in the names of the tree it was made in (the working directory): "opens
// d/f", or "errno ENOTDIR". Closes fd.
std::string outcomeOf(int fd, int error) {
    if (fd < 0) return std::string("errno ") + ::strerrorname_np(error);
    struct stat opened {};
    const bool known = ::fstat(fd, &opened) == 0;
    ::close(fd);
    for (const char* name : {".", "d", "d/f", "d/sub", "d/sub/f", "locked", "new"}) {
        struct stat status {};
        if (known && ::stat(name, &status) == 0 && status.st_dev == opened.st_dev && status.st_ino == opened.st_ino)
            return std::string("opens ") + name;
    }
    return "opens a file outside the tree";
}

// A path opened through resolvePath and openResolved reaches what open(2) of the same path
// reaches, or fails as it fails: the walk is corvane's own, so each of the kernel's rules for
// "..", final slashes, links and lengths has to be kept by hand. In a tree with no sticky
// directory, where corvane's rule for links follows every one; as a user without root's
// overrides, for the permission rows.
TEST(ResolveTest, OpensWhatTheKernelOpensForTheSamePath) {
    e2e::TempDir dir;
    const std::filesystem::path& tree = dir.path();
    const bool root = ::geteuid() == 0;
    std::filesystem::permissions(tree, std::filesystem::perms(0755));
    // nobody makes the new files.
    if (root) {
        ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    }
    for (const char* directory : {"d", "d/sub"}) {
        std::filesystem::create_directory(tree / directory);
        std::filesystem::permissions(tree / directory, std::filesystem::perms(0755));
    }
    for (const char* file : {"d/f", "d/sub/f"})
        std::filesystem::permissions(dir.write(file, file), std::filesystem::perms(0644));
    // To be read but not searched, by whoever runs the table.
    std::filesystem::create_directory(tree / "locked");
    std::filesystem::permissions(tree / "locked", std::filesystem::perms(0444));
    std::filesystem::create_symlink("d/sub", tree / "l_rel");
    std::filesystem::create_symlink(tree / "d", tree / "l_abs");
    std::filesystem::create_symlink("d/", tree / "l_dir");
    // l1 -> l2 -> ... -> l41 -> d/f: l2 is 40 links from d/f, l1 is 41.
    for (int i = 1; i <= 41; ++i)
        std::filesystem::create_symlink(i == 41 ? "d/f" : "l" + std::to_string(i + 1), tree / ("l" + std::to_string(i)));
    std::string overLong;
    for (int i = 0; i < 2050; ++i) overLong += "./";
    overLong += "d/f";
    // The kernel counts links in /proc too: /proc/self and cwd are two, /dev/fd and /proc/self
    // and the fd/N after them three.
    std::filesystem::create_symlink(".", tree / "a");
    const auto links = [](int count) {
        std::string path;
        for (int i = 0; i < count; ++i) path += "a/";
        return path;
    };
    const std::string canonicalTree = std::filesystem::canonical(tree).string();
    // Walked through as a descriptor handed over at start (no close-on-exec): one of corvane's own
    // names nothing on the way (resolvePath).
    const FileDescriptor treeFd(::open(tree.c_str(), O_RDONLY | O_DIRECTORY));
    const FileDescriptor fileFd(::open((tree / "d/f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(treeFd.get(), 0);
    ASSERT_GE(fileFd.get(), 0);
    std::filesystem::create_symlink("/dev/fd/" + std::to_string(fileFd.get()), tree / "l_fd");
    // Two more: /proc/mounts -> self/mounts.
    std::filesystem::create_symlink("/proc/mounts", tree / "l_mounts");
    // Made by no open with a final slash, whatever the name is.
    std::filesystem::create_symlink("loop", tree / "loop");
    std::filesystem::create_symlink("missing/new", tree / "l_missing");
    std::filesystem::create_symlink("d/f/", tree / "l_file_slash");
    const int create = O_CREAT | O_WRONLY;

    struct Row {
        std::string name;
        std::string path;
        int flags;
        std::string kernel;  // what open(2) gives
    };
    const std::vector<Row> rows = {
        {"a name after .. of a directory", "d/sub/../f", O_RDONLY, "opens d/f"},
        {".. after a relative link", "l_rel/..", O_RDONLY | O_DIRECTORY, "opens d"},
        {".. after an absolute link", "l_abs/../d/f", O_RDONLY, "opens d/f"},
        {"a final slash on a file", "d/f/", O_RDONLY, "errno ENOTDIR"},
        {"a link whose text ends in a slash", "l_dir", O_RDONLY | O_DIRECTORY, "opens d"},
        {"40 links", "l2", O_RDONLY, "opens d/f"},
        {"41 links", "l1", O_RDONLY, "errno ELOOP"},
        {"/.. before an absolute path", "/.." + (tree / "d/f").string(), O_RDONLY, "opens d/f"},
        {"a missing last name, created", "new", O_CREAT | O_WRONLY, "opens new"},
        {"a path over 4,095 bytes", overLong, O_RDONLY, "errno ENAMETOOLONG"},
        {"a final slash on a directory that may be read but not searched", "locked/", O_RDONLY, "opens locked"},
        {"a missing last name with a final slash, to be created", "missing/", create, "errno EISDIR"},
        {"/proc/self/cwd and 38 links", "/proc/self/cwd/l4", O_RDONLY, "opens d/f"},
        {"/proc/self/cwd and 39 links", "/proc/self/cwd/l3", O_RDONLY, "errno ELOOP"},
        {"/proc/self/root and 39 links", "/proc/self/root" + canonicalTree + "/l3", O_RDONLY, "errno ELOOP"},
        {"/proc/thread-self/cwd and 39 links", "/proc/thread-self/cwd/l3", O_RDONLY, "errno ELOOP"},
        {"/dev/fd/N of a directory and 38 links", "/dev/fd/" + std::to_string(treeFd.get()) + "/l4", O_RDONLY,
         "errno ELOOP"},
        {"36 links and a link to /dev/fd/N", links(36) + "l_fd", O_RDONLY, "opens d/f"},
        {"37 links and a link to /dev/fd/N", links(37) + "l_fd", O_RDONLY, "errno ELOOP"},
        {"37 links and a link to /proc/mounts", links(37) + "l_mounts", O_RDONLY, "opens a file outside the tree"},
        {"38 links and a link to /proc/mounts", links(38) + "l_mounts", O_RDONLY, "errno ELOOP"},
        {"a file with a final slash, to be created", "d/f/", create, "errno EISDIR"},
        {"a link loop with a final slash, to be created", "loop/", create, "errno EISDIR"},
        {"a 256-byte name with a final slash, to be created", std::string(256, 'x') + "/", create, "errno EISDIR"},
        {"a link to a name under a missing directory, with a final slash, to be created", "l_missing/", create,
         "errno EISDIR"},
        {"a link whose text ends in a slash after a file, to be created", "l_file_slash", create, "errno EISDIR"},
        {"a name under a missing directory with a final slash, to be created", "missing/new/", create,
         "errno ENOENT"},
        {"a name with a final slash in a directory that may not be searched, to be created", "locked/new/", create,
         "errno EACCES"},
    };
    const std::string found = corvane::testing::textFromChild([&] {
        if (root && !corvane::testing::becomeNobody()) return std::string("cannot become nobody");
        if (::chdir(tree.c_str()) != 0) return std::string("cannot enter the tree");
        std::string text;
        for (const Row& row : rows) {
            std::string corvane;
            try {
                const ResolvedPath resolved = resolvePath(row.path, row.path, row.flags);
                const int fd = openResolved(resolved, row.flags, 0600);
                corvane = outcomeOf(fd, errno);
            } catch (const FileError& e) {
                corvane = e.errorNumber() != 0 ? outcomeOf(-1, e.errorNumber()) : std::string("fails: ") + e.what();
            }
            // Each road makes the new file for itself.
            ::unlink("new");
            const int fd = ::open(row.path.c_str(), row.flags | O_CLOEXEC, 0600);
            const std::string kernel = outcomeOf(fd, errno);
            ::unlink("new");
            text += row.name + ": " + (corvane == kernel ? "same, " + kernel : "corvane " + corvane + " / kernel " + kernel) +
                    "\n";
        }
        return text;
    });
    std::string expected;
    for (const Row& row : rows) expected += row.name + ": same, " + row.kernel + "\n";
    EXPECT_EQ(found, expected);
}

// The path a failure names is the one the walk took: each name once, links by their texts, and a
// link in /proc as it was given.
TEST(ResolveTest, NamesThePathTheWalkTook) {
    e2e::TempDir dir;
    std::filesystem::create_directories(dir / "d/sub");
    std::filesystem::create_symlink("d/sub", dir / "l_rel");
    const std::string tree = dir.path().string();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {tree + "/d/sub/..", tree + "/d/sub/.."},
        {tree + "/d/./sub/.", tree + "/d/./sub/."},
        {tree + "/l_rel/f", tree + "/d/sub/f"},
        {"/proc/self/root" + tree + "/d/f", "/proc/self/root" + tree + "/d/f"},
    };
    for (const auto& [path, shown] : rows) EXPECT_EQ(resolvePath(path, path).shownPath, shown) << path;
}

}  // namespace
}  // namespace corvane
