#include "Corvane/Files/Replace.h"

#include "Corvane/Files.h"
#include "Corvane/Files/Resolve.h"

#include "support/FailingCalls.h"
#include "support/FailureText.h"
#include "support/InChild.h"
#include "support/LockedDirectory.h"
#include "support/TempDir.h"
#include "support/TracedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane {
namespace {

std::string describe(Replacement replacement) {
    switch (replacement) {
        case Replacement::ThroughNewFile: return "through a new file";
        case Replacement::InPlaceNoNewFile: return "in place: no new file";
        case Replacement::InPlaceNoRename: return "in place: no rename";
    }
    return "?";
}

// A target as its callers make it, path's last name in its directory, which is resolved and kept
// open while the object lives. The last name is taken as it is, even a link (as one put there
// after the caller looked).
struct Target {
    Target(const std::string& path, bool exists, mode_t mode, FileAccess access, gid_t group = ::getegid())
        : directory(resolvePath(directoryOf(path) + "/.", path)) {
        target = fileTargetOf(directory, path);
        target.entry = path.substr(path.rfind('/') + 1);
        target.path = path;
        target.exists = exists;
        target.mode = mode;
        target.access = access;
        target.group = group;
    }
    ResolvedPath directory;
    FileTarget target;
};

// How checkReplacement found that target can be replaced, or the text of its failure. An existing
// target's group is its own.
std::string replacementOf(const std::filesystem::path& target, bool exists, FileAccess access = FileAccess::Kept,
                          std::optional<std::string> content = std::nullopt, mode_t mode = 0) {
    struct stat status {};
    const gid_t group = ::lstat(target.c_str(), &status) == 0 ? status.st_gid : ::getegid();
    std::string found;
    const std::string failure = corvane::testing::failureOf([&] {
        found = describe(
            checkReplacement(Target(target.string(), exists, mode, access, group).target, content));
    });
    return found.empty() ? failure : found;
}

// The append-only attribute of a file or a directory, set while the object lives where this
// process may set it (root, on a file system that has it), and cleared again, so that the test's
// directory can be removed whatever failed.
class AppendOnly {
public:
    explicit AppendOnly(std::filesystem::path path) : path_(std::move(path)) {}
    ~AppendOnly() {
        if (set_) e2e::setAppendOnlyAttribute(path_, false);
    }
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;

    // Sets it: whether it could be set.
    bool set() { return set_ = ::geteuid() == 0 && e2e::setAppendOnlyAttribute(path_, true) == 0; }

private:
    std::filesystem::path path_;
    bool set_ = false;
};

// What a directory that takes new files but lets none be renamed or removed says to a missing one.
const std::string appendOnlyRefusal =
    ": create temporary file: its directory is append-only, so a new file made there could be neither renamed nor "
    "removed";

// Every name under the directory, sorted.
std::vector<std::string> listing(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The check does what a replacement does, so it finds what one would meet; given the content its
// reader read, it replaces the file by a copy of that content with the file's mode, and leaves
// nothing beside it.
TEST(ReplaceTest, CheckReplacementTriesWhatAReplacementDoes) {
    e2e::TempDir dir;
    const auto file = dir.write("file", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const auto empty = dir.write("empty", "");
    std::filesystem::create_directory(dir / "locked");
    const auto inLocked = dir.write("locked/file", "old");
    const auto immutable = dir.write("immutable", "old");
    const auto appendOnly = dir.write("append-only", "old");
    std::filesystem::create_directory(dir / "appending");
    const auto inAppending = dir.write("appending/file", "old");
    const e2e::LockedDirectory locked(dir / "locked");
    struct Case {
        std::filesystem::path target;
        bool exists;
        std::string found;
        std::optional<std::string> content = std::nullopt;  // as its reader read it
    };
    std::vector<Case> cases = {
        {file, true, "through a new file"},
        {file, true, "through a new file", "old"},
        {empty, true, "through a new file"},
        {empty, true, "through a new file", ""},
        {dir / "absent", false, "through a new file"},
        {inLocked, true, "in place: no new file"},
        {dir / "locked" / "absent", false,
         (dir / "locked" / "absent").string() + ": create temporary file: " +
             std::generic_category().message(::geteuid() == 0 ? EPERM : EACCES)},
        {dir / "missing" / "file", false,
         (dir / "missing" / "file").string() + ": open: No such file or directory"},
    };
    // Neither renamed over nor written: the check must not take it for a file written in place.
    const bool immutableSet = ::geteuid() == 0 && e2e::setImmutableAttribute(immutable, true) == 0;
    if (immutableSet) cases.push_back({immutable, true, immutable.string() + ": open: Operation not permitted"});
    // An append-only file takes writes only at its end, and its directory no rename over it; an
    // append-only directory would take a new file, but never let it be renamed or removed again.
    AppendOnly appendOnlyFile(appendOnly);
    AppendOnly appending(dir / "appending");
    const bool appendOnlySet = appendOnlyFile.set() && appending.set();
    if (appendOnlySet) {
        cases.push_back({appendOnly, true, appendOnly.string() + ": open: Operation not permitted"});
        cases.push_back({inAppending, true, "in place: no new file"});
        cases.push_back({inAppending, true, "in place: no new file", "old"});
        cases.push_back(
            {dir / "appending" / "absent", false, (dir / "appending" / "absent").string() + appendOnlyRefusal});
    }
    const std::vector<std::string> before = listing(dir.path());
    for (const Case& c : cases)
        EXPECT_EQ(replacementOf(c.target, c.exists, FileAccess::Kept, c.content, 0640), c.found) << c.target;
    if (immutableSet) e2e::setImmutableAttribute(immutable, false);
    EXPECT_EQ(listing(dir.path()), before);
    for (const auto& path : {file, inLocked, immutable, appendOnly, inAppending})
        EXPECT_EQ(e2e::readFileBytes(path), "old") << path;
    EXPECT_EQ(e2e::readFileBytes(empty), "");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (!immutableSet || !appendOnlySet)
        GTEST_SKIP() << "no immutable or append-only attribute here: those cases were left out";
}

// A directory that takes new files but lets none be renamed or removed (append-only) takes none
// from a save either: an existing file is written in place, private first where it is to be, and
// a missing one is refused, so that no new file is left there, as a copy of a secret would be.
TEST(ReplaceTest, ASaveMakesNoNewFileInAnAppendOnlyDirectory) {
    e2e::TempDir dir;
    std::filesystem::create_directory(dir / "appending");
    const auto file = dir.write("appending/file", R"("old")");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const auto absent = dir / "appending" / "absent";
    AppendOnly appending(dir / "appending");
    if (!appending.set()) GTEST_SKIP() << "needs root, and a file system with the append-only attribute";
    struct Case {
        std::filesystem::path target;
        bool exists;
        FileAccess access;
        std::string found;
        mode_t mode = 0;  // what the file has then
    };
    const std::vector<Case> cases = {
        {file, true, FileAccess::Kept, "in place: no new file", 0644},
        {file, true, FileAccess::Private, "in place: no new file", 0600},
        {absent, false, FileAccess::Kept, absent.string() + appendOnlyRefusal},
        {absent, false, FileAccess::Private, absent.string() + appendOnlyRefusal},
    };
    const std::vector<std::string> before = listing(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string() + (c.access == FileAccess::Private ? ", private" : ""));
        std::string found;
        const std::string failure = corvane::testing::failureOf([&] {
            found = describe(replaceFile(Target(c.target.string(), c.exists, 0644, c.access).target, R"("new")"));
        });
        EXPECT_EQ(found.empty() ? failure : found, c.found);
        EXPECT_EQ(listing(dir.path()), before);
        if (c.exists) {
            EXPECT_EQ(e2e::readFileBytes(c.target), R"("new")");
            struct stat status {};
            ASSERT_EQ(::stat(c.target.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, c.mode);
        }
    }
}

#ifdef SYS_rename
bool isRename(long number) { return number == SYS_rename || number == SYS_renameat || number == SYS_renameat2; }
bool isUnlink(long number) { return number == SYS_unlink || number == SYS_unlinkat; }
#else
bool isRename(long number) { return number == SYS_renameat || number == SYS_renameat2; }
bool isUnlink(long number) { return number == SYS_unlinkat; }
#endif

// A new file that cannot be removed again, as in a directory made append-only while it is there,
// is never left unsaid: the failure names it, and a refused rename is then not followed by a write
// in place, which would pass for a save. A flush that fails, as on a failing disk, where the
// removal fails too, names it the same way.
TEST(ReplaceTest, ANewFileThatCannotBeRemovedIsNamedInTheFailure) {
    {
        e2e::TempDir probe;
        AppendOnly appendOnly(probe.path());
        if (!appendOnly.set()) GTEST_SKIP() << "needs root, and a file system with the append-only attribute";
    }
    enum class Act { Save, Check, CheckCopying };
    struct Case {
        std::string name;
        Act act;
        bool failingDisk;     // the flush and the removal fail (EIO); otherwise the directory is made
                              // append-only where the rename, or the check's removal, is called
        std::string failure;  // after the path
    };
    const std::string notRemoved = "the new file <new file> could not be removed: ";
    const std::string refused = "Operation not permitted";
    std::vector<Case> cases = {
        {"a save's rename", Act::Save, false, "rename: " + refused + " (and " + notRemoved + refused + ")"},
        {"the check's rename of its copy", Act::CheckCopying, false,
         "rename: " + refused + " (and " + notRemoved + refused + ")"},
        {"the check's removal of the file it made", Act::Check, false,
         "remove temporary file: " + notRemoved + refused},
    };
    if (corvane::testing::callRegistersKnown)
        cases.push_back({"a save's flush", Act::Save, true,
                         "fsync: Input/output error (and " + notRemoved + "Input/output error)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        std::filesystem::create_directory(dir / "appending");
        const auto file = dir.write("appending/file", R"("old")");
        const Target held(file.string(), true, 0644, FileAccess::Kept);
        const FileTarget& target = held.target;
        AppendOnly appending(dir / "appending");
        const auto body = [&] {
            dir.write("failure", corvane::testing::failureOf([&] {
                if (c.act == Act::Save)
                    replaceFile(target, R"("new")");
                else
                    checkReplacement(target, c.act == Act::CheckCopying ? std::optional(R"("old")") : std::nullopt);
            }));
            return 0;
        };
        const auto heldAt = [&](const corvane::testing::CallStop& stop) {
            const auto number = static_cast<long>(stop.call.entry.nr);
            return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY &&
                   (c.act == Act::Check ? isUnlink(number) : isRename(number));
        };
        const corvane::testing::SignalledRun run =
            c.failingDisk ? corvane::testing::runWithFailingCalls(
                                body, [](long number) { return number == SYS_fsync || isUnlink(number); }, EIO)
                          : corvane::testing::runActingAtFirstCall(body, 0, heldAt, [&](pid_t) { appending.set(); });
        EXPECT_TRUE(run.signalled);
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        std::vector<std::string> left = listing(dir / "appending");
        std::erase(left, file.string());
        ASSERT_EQ(left.size(), 1u) << "no new file left behind";
        std::string expected = file.string() + ": " + c.failure;
        expected.replace(expected.find("<new file>"), std::string_view("<new file>").size(), left.front());
        EXPECT_EQ(e2e::readFileBytes(dir / "failure"), expected);
        EXPECT_EQ(e2e::readFileBytes(file), R"("old")");
    }
}

// What only a mount shows: a file bind-mounted over the target (as a container is handed one
// file) cannot be renamed over but can be written in place, also in a directory of a read-only
// mount (a container's read-only root), a read-only one neither, and a full file system takes
// no save at all, even of an empty file.
TEST(ReplaceTest, CheckReplacementFindsWhatAMountRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const auto source = dir.write("source", "outside");
    const auto readOnlySource = dir.write("read-only-source", "outside");
    const auto bound = dir.write("bound", "old");
    const auto readOnly = dir.write("read-only", "old");
    const auto full = dir / "full";
    std::filesystem::create_directory(full);
    const auto readOnlyRoot = dir / "root";
    std::filesystem::create_directory(readOnlyRoot);
    const auto handed = dir.write("root/handed", "old");
    // One that nobody may write but not read: its rename cannot be tried with a copy of it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto unreadableSource = dir.write("unreadable-source", "outside");
    std::filesystem::permissions(unreadableSource, std::filesystem::perms(0622));
    std::filesystem::create_directory(dir / "open");
    std::filesystem::permissions(dir / "open", std::filesystem::perms(0777));
    const auto unreadable = dir.write("open/unreadable", "old");
    const std::string found = corvane::testing::textFromChild([&] {
        if (!corvane::testing::enterPrivateMountNamespace() ||
            ::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(readOnlySource.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0 ||
            ::mount(readOnlyRoot.c_str(), readOnlyRoot.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, readOnlyRoot.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
            ::mount(source.c_str(), handed.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(unreadableSource.c_str(), unreadable.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot mount");
        dir.write("full/file", "old");
        dir.write("full/empty", "");
        corvane::testing::fillUp(full / "filler");
        std::string text;
        for (const auto& [target, exists] : std::vector<std::pair<std::filesystem::path, bool>>{
                 {bound, true}, {readOnly, true}, {full / "file", true}, {full / "empty", true}, {full / "absent", false},
                 {handed, true}, {readOnlyRoot / "absent", false}})
            text += replacementOf(target, exists) + "\n";
        text += e2e::readFileBytes(bound) + " " + e2e::readFileBytes(full / "file") + "\n";
        if (!corvane::testing::becomeNobody()) return text + "cannot become nobody";
        return text + replacementOf(unreadable, true) + "\n";
    });
    const std::string noRoom = ": write: No space left on device\n";
    EXPECT_EQ(found, "in place: no rename\n" + readOnly.string() + ": open: Read-only file system\n" +
                         (full / "file").string() + noRoom + (full / "empty").string() + noRoom +
                         (full / "absent").string() + noRoom + "in place: no rename\n" +
                         (readOnlyRoot / "absent").string() + ": create temporary file: Read-only file system\n" +
                         "outside old\n" + "in place: no rename\n");
    EXPECT_EQ(e2e::readFileBytes(source), "outside");
    EXPECT_EQ(e2e::readFileBytes(bound), "old");
}

// Root may rename over anyone's file: only another user meets a sticky directory's rule, which
// keeps a file from being renamed over by anyone but its owner (or the directory's). Such a file
// is written in place where it may be written, and not at all otherwise; a private one only where
// it can be made private too, which only its owner can do. A file that may not be read cannot be
// copied: whether the rename would be refused is told from the sticky rule and the file's
// attributes, and one of this user's own is replaced as usual.
TEST(ReplaceTest, CheckReplacementFindsWhatAStickyDirectoryRefuses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto sticky = dir / "sticky";
    std::filesystem::create_directory(sticky);
    std::filesystem::permissions(sticky, std::filesystem::perms(01777));
    const auto writable = dir.write("sticky/writable", "old");
    std::filesystem::permissions(writable, std::filesystem::perms(0666));
    const auto readable = dir.write("sticky/readable", "old");
    std::filesystem::permissions(readable, std::filesystem::perms(0644));
    const auto unreadable = dir.write("sticky/unreadable", "old");
    std::filesystem::permissions(unreadable, std::filesystem::perms(0622));
    // Nobody's own, which nobody may not read, and which neither a rename nor a write can change.
    const auto frozen = dir.write("sticky/frozen", "old");
    std::filesystem::permissions(frozen, std::filesystem::perms(0200));
    ASSERT_EQ(::chown(frozen.c_str(), 65534, 65534), 0);
    const bool frozenSet = e2e::setImmutableAttribute(frozen, true) == 0;
    const std::vector<std::string> before = listing(dir.path());
    const std::string found = corvane::testing::textFromChild([&] {
        if (!corvane::testing::becomeNobody()) return std::string("cannot become nobody");
        const std::string frozenFound = frozenSet ? replacementOf(frozen, true, FileAccess::Private) + "\n" : "";
        const auto nobodys = dir.write("sticky/nobodys", "old");
        std::filesystem::permissions(nobodys, std::filesystem::perms::none);
        std::string text;
        for (const auto& [target, access, content] :
             std::vector<std::tuple<std::filesystem::path, FileAccess, std::optional<std::string>>>{
                 {writable, FileAccess::Kept, "old"},
                 {writable, FileAccess::Kept, std::nullopt},
                 {writable, FileAccess::Private, std::nullopt},
                 {readable, FileAccess::Kept, "old"},
                 {readable, FileAccess::Kept, std::nullopt},
                 {unreadable, FileAccess::Kept, std::nullopt},
                 {unreadable, FileAccess::Private, std::nullopt},
                 {nobodys, FileAccess::Private, std::nullopt},
                 {sticky / "absent", FileAccess::Kept, std::nullopt}})
            text += replacementOf(target, target.filename() != "absent", access, content) + "\n";
        std::filesystem::remove(nobodys);
        return text + frozenFound;
    });
    if (frozenSet) e2e::setImmutableAttribute(frozen, false);
    const std::string othersFile = ": chmod: Operation not permitted\n";
    const std::string notWritable = ": open: Permission denied\n";
    EXPECT_EQ(found, "in place: no rename\n" "in place: no rename\n" + writable.string() + othersFile +
                         readable.string() + notWritable + readable.string() + notWritable + "in place: no rename\n" +
                         unreadable.string() + othersFile + "through a new file\n" + "through a new file\n" +
                         (frozenSet ? frozen.string() + ": open: Operation not permitted\n" : ""));
    EXPECT_EQ(listing(dir.path()), before);
    for (const auto& path : {writable, readable, unreadable, frozen}) EXPECT_EQ(e2e::readFileBytes(path), "old") << path;
    if (!frozenSet) GTEST_SKIP() << "no immutable attribute here: that case was left out";
}

// Root passes a sticky directory's rule by its override of file ownership (CAP_FOWNER), which the
// kernel grants only over a file whose owner and group its user namespace maps. Where nothing is
// copied to try the rename with, the check tells the rule from the file, its directory and that
// override, and finds what a save then finds: the check goes first, as a save leaves the files
// root's. Root in a user namespace that leaves the file's owner or group out (a rootless
// container's), like root without its overrides, meets the rule: a file of another user in a
// sticky directory of another user may not be renamed over and is written in place; in a
// directory of root's own, or its own file, it is replaced as usual. With its overrides, root
// replaces them all as usual.
TEST(ReplaceTest, RootMeetsTheStickyRuleOnlyWithoutItsOverrideOfFileOwnership) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act without its overrides";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (const std::string name : {"others", "roots"}) {
        std::filesystem::create_directory(dir / name);
        std::filesystem::permissions(dir / name, std::filesystem::perms(01777));
    }
    constexpr uid_t other = 4343;
    ASSERT_EQ(::chown((dir / "others").c_str(), other, other), 0);
    struct Case {
        std::string name;   // in dir
        uid_t owner;        // and group
        std::string found;  // by the check, and by a save, without the overrides
    };
    const std::vector<Case> cases = {
        {"others/theirs", other, "in place: no rename"},
        {"others/nobodys", 65534, "in place: no rename"},
        {"roots/theirs", other, "through a new file"},
        {"others/roots", 0, "through a new file"},
    };
    struct Way {
        std::string name;
        std::function<bool()> enter;  // in the child
        bool overrides;
    };
    const auto inNamespace = [](std::string uidMap, std::string gidMap) {
        return [=] { return corvane::testing::enterUserNamespace(uidMap, gidMap); };
    };
    const std::vector<Way> ways = {
        {"with its overrides", [] { return true; }, true},
        {"without its overrides", corvane::testing::dropFileOverrides, false},
        {"in a user namespace that maps root alone", inNamespace("0 0 1", "0 0 1"), false},
        {"in a user namespace that maps the other user, but not their group",
         inNamespace("0 0 1\n4343 4343 1\n", "0 0 1"), false},
        // There the files of the other user and of nobody show as the overflow id (65534), which
        // the namespace maps to yet another user, as a rootless container maps 65536 ids.
        {"in a user namespace that maps the overflow id to yet another user",
         inNamespace("0 0 1\n65534 4344 1\n", "0 0 1\n65534 4344 1\n"), false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        for (const Case& c : cases) {
            std::filesystem::remove(dir / c.name);
            const auto file = dir.write(c.name, "old");
            // Written by anyone, read by no one but root with its overrides.
            std::filesystem::permissions(file, std::filesystem::perms(0222));
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        }
        const std::vector<std::string> before = listing(dir.path());
        const std::string found = corvane::testing::textFromChild([&] {
            if (!way.enter()) return std::string("cannot enter");
            std::string text;
            for (const Case& c : cases) {
                const std::string path = (dir / c.name).string();
                text += replacementOf(path, true) + ", ";
                std::string saved;
                const std::string failure = corvane::testing::failureOf([&] {
                    saved = describe(replaceFile(Target(path, true, 0222, FileAccess::Kept, c.owner).target, R"("new")"));
                });
                text += (saved.empty() ? failure : saved) + "\n";
            }
            return text;
        });
        std::string expected;
        for (const Case& c : cases) {
            const std::string replaced = way.overrides ? "through a new file" : c.found;
            expected += replaced + ", " + replaced + "\n";
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(listing(dir.path()), before);
        for (const Case& c : cases) EXPECT_EQ(e2e::readFileBytes(dir / c.name), R"("new")") << c.name;
    }
}

// A replacement that the caller knows goes in place goes there at once: the file itself is
// rewritten (private first, where it is to be), though a new file could be renamed over it here. A
// file removed since it was examined is made anew through a new file; without the hint, the usual way.
TEST(ReplaceTest, AReplacementKnownToGoInPlaceRewritesTheFileItself) {
    struct Case {
        std::string name;
        bool present;  // the file is there when it is replaced, as it was when examined
        Replacement known;
        FileAccess access;
        std::string found;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"known: no rename", true, Replacement::InPlaceNoRename, FileAccess::Kept, "in place: no rename", 0644},
        {"known: no new file", true, Replacement::InPlaceNoNewFile, FileAccess::Kept, "in place: no new file", 0644},
        {"known, private", true, Replacement::InPlaceNoRename, FileAccess::Private, "in place: no rename", 0600},
        {"not known", true, Replacement::ThroughNewFile, FileAccess::Kept, "through a new file", 0644},
        {"known, but removed since", false, Replacement::InPlaceNoRename, FileAccess::Kept, "through a new file",
         0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        const auto file = dir.write("file", R"("older")");
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        if (!c.present) std::filesystem::remove(file);
        const Target target(file.string(), true, 0644, c.access);
        EXPECT_EQ(describe(replaceFile(target.target, R"("new")", c.known)), c.found);
        EXPECT_EQ(e2e::readFileBytes(file), R"("new")");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // The same file, rewritten; a removed one's number may be given to the new file.
        if (c.present) {
            EXPECT_EQ(after.st_ino == before.st_ino, c.found.starts_with("in place"));
        }
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{file.string()});
    }
}

// A link put in the file's place after it was examined is never written through when the file
// is written in place: the link's target keeps what it held.
TEST(ReplaceTest, AWriteInPlaceNeverFollowsALinkPutInTheFilesPlace) {
    e2e::TempDir dir;
    const auto victim = dir.write("victim", "precious");
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::create_symlink(victim, dir / "locked" / "file");
    const e2e::LockedDirectory locked(dir / "locked");
    const std::string path = (dir / "locked" / "file").string();
    const Target target(path, true, 0644, FileAccess::Kept, 0);
    const std::string refused = path + ": open: Too many levels of symbolic links";
    EXPECT_EQ(corvane::testing::failureOf([&] { replaceFile(target.target, R"("new")"); }), refused);
    EXPECT_EQ(corvane::testing::failureOf([&] { checkReplacement(target.target, std::nullopt); }), refused);
    EXPECT_EQ(e2e::readFileBytes(victim), "precious");
}

}  // namespace
}  // namespace corvane
