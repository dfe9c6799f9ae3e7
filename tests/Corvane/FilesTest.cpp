#include "Corvane/Files.h"

#include "Corvane/Errors.h"
#include "support/FailingCalls.h"
#include "support/FailureText.h"
#include "support/InChild.h"
#include "support/LockedDirectory.h"
#include "support/PseudoTerminal.h"
#include "support/SlowReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <random>
#include <array>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// The FileError that body throws; fails the test when it throws none.
template <class F>
FileError fileError(F&& body) {
    try {
        body();
    } catch (const FileError& e) {
        return e;
    }
    ADD_FAILURE() << "no FileError";
    return FileError("", "", "", 0);
}

TEST(FilesTest, DirectoryOfAPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"token", "."}, {"/token", "/"}, {"/var/lib/bot/token", "/var/lib/bot"}, {"a/b", "a"}, {"dir/", "dir"}};
    for (const auto& [path, directory] : cases) EXPECT_EQ(directoryOf(path), directory) << path;
}

TEST(FilesTest, ReadTextFileGivesTheWholeContentUnchanged) {
    e2e::TempDir dir;
    for (std::string content : {std::string(""), std::string("line\r\nnext\n\n"), std::string(200000, 'a') + "\xE2\x80\xA6"}) {
        EXPECT_EQ(readTextFile(dir.write("body", content).string()), content);
    }
}

TEST(FilesTest, ReadFailuresNameThePathAndTheReason) {
    e2e::TempDir dir;
    std::string missing = (dir / "missing.json").string();
    FileError notThere = fileError([&] { readTextFile(missing); });
    EXPECT_EQ(std::string(notThere.what()), missing + ": open: No such file or directory");
    EXPECT_EQ(notThere.errorNumber(), ENOENT);

    // A directory opens but cannot be read: an error, not an empty text.
    FileError directory = fileError([&] { readTextFile(dir.path().string()); });
    EXPECT_EQ(std::string(directory.what()), dir.path().string() + ": read: Is a directory");

    std::string invalid = dir.write("invalid", "ok\xC0\xAF").string();  // an overlong "/"
    EXPECT_EQ(std::string(fileError([&] { readTextFile(invalid); }).what()),
              invalid + ": read: invalid byte sequence (not UTF-8 text)");
}

// The text reaches log lines and standard error unquoted: a path from the command line must
// neither start a line of its own nor reach the terminal as a control sequence.
TEST(FilesTest, FailuresShowThePathWithControlCharactersEscaped) {
    e2e::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\n[ERROR] forged.json", "a\\n[ERROR] forged.json"},
        {"\x1B]0;title\x07\x1B[2J\x7F", "\\ESC]0;title\\a\\ESC[2J\\DEL"},
        {"c1\xC2\x9B" "2J lone\x9B" "2J \xFF", "c1\\155\\&2J lone\\65533\\&2J \\65533"},
        {"caf\xC3\xA9 \xE2\x80\xA6.json", "caf\xC3\xA9 \xE2\x80\xA6.json"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(::testing::PrintToString(name));
        const std::string path = (dir / name).string();
        const FileError error = fileError([&] { readTextFile(path); });
        EXPECT_EQ(std::string(error.what()), (dir / shown).string() + ": open: No such file or directory");
        EXPECT_EQ(error.path(), path);
    }
}

TEST(FilesTest, BoundedReadsTakeUpToTheLimitAndNameTheFileBeyondIt) {
    e2e::TempDir dir;
    constexpr std::size_t limit = 8;
    struct Case {
        std::string content;
        std::optional<std::string> line;  // nullopt: too long
        std::optional<std::string> whole;
    };
    const std::vector<Case> cases = {
        {"12345678", "12345678", "12345678"},
        {"12345678\nmore", "12345678", std::nullopt},
        {"123456789", std::nullopt, std::nullopt},
        {"123456789\n", std::nullopt, std::nullopt},
        {"1234\n678", "1234", "1234\n678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir.write("file", c.content).string();
        ReadHandle handle(path);
        if (c.line) {
            EXPECT_EQ(readFirstLineWithin(handle, limit), *c.line);
        } else {
            EXPECT_EQ(std::string(fileError([&] { readFirstLineWithin(handle, limit); }).what()),
                      path + ": read first line: longer than 8 bytes");
        }
        if (c.whole) {
            EXPECT_EQ(readTextFileWithin(path, limit), *c.whole);
        } else {
            EXPECT_EQ(std::string(fileError([&] { readTextFileWithin(path, limit); }).what()),
                      path + ": read: longer than 8 bytes");
        }
    }
    // An endless source ends at the limit.
    ReadHandle zeros("/dev/zero");
    EXPECT_EQ(std::string(fileError([&] { readFirstLineWithin(zeros, lineByteLimit); }).what()),
              "/dev/zero: read first line: longer than 65536 bytes");
    EXPECT_EQ(std::string(fileError([&] { readTextFileWithin("/dev/zero", messageFileByteLimit); }).what()),
              "/dev/zero: read: longer than 1048576 bytes");
    // The reader without an explicit limit (credentials, event token, configuration) has one too.
    const std::string huge = dir.write("huge.json", "").string();
    std::filesystem::resize_file(huge, textFileByteLimit + 1);
    EXPECT_EQ(std::string(fileError([&] { readTextFile(huge); }).what()), huge + ": read: longer than 1048576 bytes");
}

// A daemon leads its session without a terminal (setsid, a service manager). A path it reads that
// leads to another user's terminal must not become its controlling terminal: it would then wait
// for that user to type, and end ("Hangup") when the terminal closed.
TEST(FilesTest, ReadsByPathNeverTakeATerminalAsTheControllingTerminal) {
    struct Case {
        std::string name;
        std::function<std::string(const std::string& path)> read;
        std::string text;  // what it reads from the terminal; "" where it refuses it
    };
    const std::vector<Case> cases = {
        {"the first line (a password)",
         [](const std::string& path) {
             ReadHandle handle(path);
             return readFirstLineWithin(handle, lineByteLimit);
         },
         "x"},
        {"a bounded text file (a message)",
         [](const std::string& path) { return readTextFileWithin(path, messageFileByteLimit); }, "x\n"},
        {"a text file (credentials, configuration)", [](const std::string& path) { return readTextFile(path); },
         "x\n"},
        // Refused as no regular file, once opened.
        {"a regular text file (the event token)", [](const std::string& path) { return readRegularTextFile(path); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const corvane::testing::PseudoTerminal terminal;
        const std::string found = corvane::testing::textFromChild([&] {
            if (!corvane::testing::leadSessionWithoutTerminal()) return std::string("setsid refused");
            std::string text;
            try {
                text = c.read(terminal.path());
            } catch (const FileError&) {
            }
            return ::testing::PrintToString(text) + (corvane::testing::hasControllingTerminal() ? " taken" : "");
        });
        // " taken": the terminal became the child's controlling terminal.
        EXPECT_EQ(found, ::testing::PrintToString(c.text));
    }
}

TEST(FilesTest, Utf8Check) {
    for (std::string good : {"", "plain", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
        EXPECT_NO_THROW(requireUtf8Text("p", good)) << good;
    }
    for (std::string bad : {"\x80", "\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                            "\xE2\x80"}) {
        EXPECT_THROW(requireUtf8Text("p", bad), FileError) << ::testing::PrintToString(bad);
    }
}

std::string describe(Replacement replacement) {
    switch (replacement) {
        case Replacement::ThroughNewFile: return "through a new file";
        case Replacement::InPlaceNoNewFile: return "in place: no new file";
        case Replacement::InPlaceNoRename: return "in place: no rename";
    }
    return "?";
}

// How checkReplacement found that target can be replaced, or the text of its failure.
std::string replacementOf(const std::filesystem::path& target, bool exists, FileAccess access = FileAccess::Kept,
                          std::optional<std::string> content = std::nullopt, mode_t mode = 0) {
    std::string found;
    const std::string failure = corvane::testing::failureOf([&] {
        found = describe(checkReplacement(FileTarget{target.string(), target.string(), exists, mode, access}, content));
    });
    return found.empty() ? failure : found;
}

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
TEST(FilesTest, CheckReplacementTriesWhatAReplacementDoes) {
    e2e::TempDir dir;
    const auto file = dir.write("file", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const auto empty = dir.write("empty", "");
    std::filesystem::create_directory(dir / "locked");
    const auto inLocked = dir.write("locked/file", "old");
    const auto immutable = dir.write("immutable", "old");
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
         (dir / "missing" / "file").string() + ": create temporary file: No such file or directory"},
    };
    // Neither renamed over nor written: the check must not take it for a file written in place.
    const bool immutableSet = ::geteuid() == 0 && e2e::setImmutableAttribute(immutable, true) == 0;
    if (immutableSet) cases.push_back({immutable, true, immutable.string() + ": open: Operation not permitted"});
    const std::vector<std::string> before = listing(dir.path());
    for (const Case& c : cases)
        EXPECT_EQ(replacementOf(c.target, c.exists, FileAccess::Kept, c.content, 0640), c.found) << c.target;
    if (immutableSet) e2e::setImmutableAttribute(immutable, false);
    EXPECT_EQ(listing(dir.path()), before);
    for (const auto& path : {file, inLocked, immutable}) EXPECT_EQ(e2e::readFileBytes(path), "old") << path;
    EXPECT_EQ(e2e::readFileBytes(empty), "");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (!immutableSet) GTEST_SKIP() << "no immutable attribute here: that case was left out";
}

// What only a mount shows: a file bind-mounted over the target (as a container is handed one
// file) cannot be renamed over but can be written in place, also in a directory of a read-only
// mount (a container's read-only root), a read-only one neither, and a full file system takes
// no save at all, even of an empty file.
TEST(FilesTest, CheckReplacementFindsWhatAMountRefuses) {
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
                         (full / "absent").string() + noRoom + "in place: no new file\n" +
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
TEST(FilesTest, CheckReplacementFindsWhatAStickyDirectoryRefuses) {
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

// Root passes a sticky directory's rule by its override of file ownership, which does not reach a
// file whose owner its user namespace does not map; and it comes to tell the rule from the file
// and its directory only for a file it may not read, so there it is not exempted. Root without its
// overrides stands for it here: a file of another user in a sticky directory of another user may
// not be renamed over, which a save then finds too, and is written in place; in a directory of
// root's own, or its own file, it is replaced as usual.
TEST(FilesTest, RootIsNotExemptedFromTheStickyRuleForAFileItMayNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act without its overrides";
    e2e::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (const std::string name : {"others", "roots"}) {
        std::filesystem::create_directory(dir / name);
        std::filesystem::permissions(dir / name, std::filesystem::perms(01777));
    }
    ASSERT_EQ(::chown((dir / "others").c_str(), 65534, 65534), 0);
    struct Case {
        std::string name;  // in dir
        uid_t owner;
        std::string found;  // by the check, and by a save
    };
    const std::vector<Case> cases = {
        {"others/nobodys", 65534, "in place: no rename"},
        {"roots/nobodys", 65534, "through a new file"},
        {"others/roots", 0, "through a new file"},
    };
    for (const Case& c : cases) {
        const auto file = dir.write(c.name, "old");
        // Written by anyone, read by no one but root with its overrides.
        std::filesystem::permissions(file, std::filesystem::perms(0222));
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    }
    const std::vector<std::string> before = listing(dir.path());
    const std::string found = corvane::testing::textFromChild([&] {
        if (!corvane::testing::dropFileOverrides()) return std::string("cannot drop the overrides");
        std::string text;
        for (const Case& c : cases) {
            const std::string path = (dir / c.name).string();
            std::string saved;
            const std::string failure = corvane::testing::failureOf([&] {
                saved = describe(replaceFile(FileTarget{path, path, true, 0222, FileAccess::Kept}, R"("new")"));
            });
            text += replacementOf(path, true) + ", " + (saved.empty() ? failure : saved) + "\n";
        }
        return text;
    });
    std::string expected;
    for (const Case& c : cases) expected += c.found + ", " + c.found + "\n";
    EXPECT_EQ(found, expected);
    EXPECT_EQ(listing(dir.path()), before);
    for (const Case& c : cases) EXPECT_EQ(e2e::readFileBytes(dir / c.name), R"("new")") << c.name;
}

// A replacement that the caller knows goes in place goes there at once: the file itself is
// rewritten (private first, where it is to be), though a new file could be renamed over it here. A
// file removed since it was examined is made anew through a new file; without the hint, the usual way.
TEST(FilesTest, AReplacementKnownToGoInPlaceRewritesTheFileItself) {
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
        const FileTarget target{file.string(), file.string(), true, 0644, c.access};
        EXPECT_EQ(describe(replaceFile(target, R"("new")", c.known)), c.found);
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
TEST(FilesTest, AWriteInPlaceNeverFollowsALinkPutInTheFilesPlace) {
    e2e::TempDir dir;
    const auto victim = dir.write("victim", "precious");
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::create_symlink(victim, dir / "locked" / "file");
    const e2e::LockedDirectory locked(dir / "locked");
    const std::string path = (dir / "locked" / "file").string();
    const FileTarget target{path, path, true, 0644, FileAccess::Kept};
    const std::string refused = path + ": open: Too many levels of symbolic links";
    EXPECT_EQ(corvane::testing::failureOf([&] { replaceFile(target, R"("new")"); }), refused);
    EXPECT_EQ(corvane::testing::failureOf([&] { checkReplacement(target, std::nullopt); }), refused);
    EXPECT_EQ(e2e::readFileBytes(victim), "precious");
}

// A file that grows where the disk has no room keeps its old text: the room is taken before any
// of the new text goes in.
TEST(FilesTest, AWriteInPlaceThatFindsNoRoomKeepsTheOldText) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    e2e::TempDir dir;
    const auto full = dir / "full";
    std::filesystem::create_directory(full);
    const std::string found = corvane::testing::textFromChild([&] {
        if (!corvane::testing::enterPrivateMountNamespace() ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount");
        const auto file = dir.write("full/file", R"("old")");
        corvane::testing::fillUp(full / "filler");
        FileDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        const std::string failure = corvane::testing::failureOf(
            [&] { writeInPlace(descriptor.get(), "\"" + std::string(6000, 'n') + "\"", file.string()); });
        return failure + "\n" + e2e::readFileBytes(file);
    });
    EXPECT_EQ(found, (full / "file").string() + ": write: No space left on device\n" + R"("old")");
}

// A kill can cut a write of more than a page between its pages. The file then holds the old text,
// the new one, or (while the first byte is blanked) nothing a reader takes, never the start of one
// text before the rest of the other. On tmpfs, where the cut is most often seen, when there is one.
TEST(FilesTest, AWriteInPlaceOfMoreThanAPageKilledMidwayNeverMixesTwoTexts) {
    const std::filesystem::path shared = "/dev/shm";
    std::error_code error;
    const e2e::TempDir dir(std::filesystem::is_directory(shared, error) ? (shared / "corvane-test").string()
                                                                        : "corvane-test");
    const std::string path = (dir / "file").string();
    const std::array<std::string, 2> texts = {"\"" + std::string(16000, 'a') + "\"",
                                              "\"" + std::string(16000, 'b') + "\""};
    {
        FileDescriptor descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        writeInPlace(descriptor.get(), texts[0], path);
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 2000);
    for (int round = 0; round < 100; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            for (unsigned long i = 0;; ++i) writeInPlace(fd, texts[i % 2], path);
        }
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string text = e2e::readFileBytes(path);
        if (!text.starts_with('"')) continue;  // blanked: refused, never misread
        text.erase(text.find_last_not_of(' ') + 1);
        ASSERT_TRUE(text == texts[0] || text == texts[1]) << "seed " << seed << ", round " << round;
    }
}

// What a child reports that writes fresh in place over the file at path, opened for writing
// only, while fails picks which of its system calls fail with EIO: the failure's text, a line
// feed, and then what the file holds. The child has no override of file permissions: a file it
// may not read stays so, even for root.
std::string afterAFailingWriteInPlace(const std::string& path, const std::string& fresh,
                                      const std::function<bool(long number)>& fails) {
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0) return "cannot make a pipe";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const corvane::testing::SignalledRun run = corvane::testing::runWithFailingCalls(
        [&] {
            if (!corvane::testing::dropFileOverrides()) return 1;
            const std::string failure = corvane::testing::failureOf([&] { writeInPlace(fd, fresh, path); });
            return ::write(results[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size()) ? 0 : 1;
        },
        fails, EIO);
    ::close(fd);
    ::close(results[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(results[0]);
    EXPECT_TRUE(run.signalled) << "no call was made to fail";
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
    return text + "\n" + e2e::readFileBytes(path);
}

// A write in place that fails once the new text goes over the old (a flush or the cut fails, as
// on a failing disk) puts the old text back before it reports the failure, so that a failed save
// leaves what it replaced: the bot then handles again, after a restart, the events whose token it
// could not save. Where putting it back fails too, or the old text could not be read to be put
// back, the failure says so.
TEST(FilesTest, AWriteInPlaceThatFailsAfterTheNewTextIsWrittenPutsTheOldTextBack) {
    if (!corvane::testing::callRegistersKnown) GTEST_SKIP() << "no known registers on this machine to fail a call with";
    e2e::TempDir dir;
    const std::string path = (dir / "file").string();
    const std::string shorter = R"("new")";
    const std::string longer = R"("the-old-and-longer-token")";
    const std::string overAPage = "\"" + std::string(5000, 'o') + "\"";
    const std::string ioError = ": Input/output error";
    struct Case {
        std::string name;
        std::string old;
        std::string fresh;
        long call;             // the system call that fails
        int which;             // the how many-th of its kind
        bool laterWritesFail;  // every pwrite after it fails too
        std::string failure;   // after the path
        std::string left;      // what the file then holds
        mode_t mode = 0600;
    };
    const std::vector<Case> cases = {
        {"the flush of a shorter text", longer, shorter, SYS_fsync, 1, false, "fsync" + ioError, longer},
        {"the cut of a shorter text", longer, shorter, SYS_ftruncate, 1, false, "truncate" + ioError, longer},
        // The first flush is the room's, taken before anything is overwritten.
        {"the flush of a longer text", shorter, longer, SYS_fsync, 2, false, "fsync" + ioError, shorter},
        // The first byte blanked and flushed, the rest written and flushed, then the last flush.
        {"the last flush over an old text over a page", overAPage, shorter, SYS_fsync, 3, false, "fsync" + ioError,
         overAPage},
        {"the flush, and every write that would put the old text back", longer, shorter, SYS_fsync, 1, true,
         "fsync" + ioError + " (and the old text could not be put back: write" + ioError + ")",
         shorter + std::string(longer.size() - shorter.size(), ' ')},
        {"the flush of a file that may be written but not read", longer, shorter, SYS_fsync, 1, false,
         "fsync" + ioError + " (and the old text could not be put back: read: Permission denied)",
         shorter + std::string(longer.size() - shorter.size(), ' '), 0200},
        // Nothing to read there: only the length is put back.
        {"the flush of an empty file that may not be read", "", shorter, SYS_fsync, 2, false, "fsync" + ioError, "",
         0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("file", c.old);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        int seen = 0;
        bool failed = false;
        const std::string found = afterAFailingWriteInPlace(path, c.fresh, [&](long number) {
            if (number == c.call && ++seen == c.which) return failed = true;
            return failed && c.laterWritesFail && number == SYS_pwrite64;
        });
        EXPECT_EQ(found, path + ": " + c.failure + "\n" + c.left);
    }
}

TEST(FilesTest, WriteToAClosedPipeIsABrokenPipeError) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    FileError error = fileError([&] { writeAll(fds[1], "result\n", "<stdout>"); });
    ::close(fds[1]);
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(error.errorNumber(), EPIPE);
    EXPECT_EQ(std::string(error.what()), "<stdout>: write: Broken pipe");
}

// A non-blocking descriptor that is full waits for its reader: the text arrives whole.
TEST(FilesTest, WriteAllWaitsForTheSlowReaderOfANonBlockingPipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string text = std::string(300000, 'x') + "\n";
    e2e::SlowReader reader(fds[0]);
    EXPECT_NO_THROW(writeAll(fds[1], text, "<stderr>"));
    ::close(fds[1]);
    EXPECT_EQ(reader.finish(), text);
}

// Standard output as the message commands find it before they send: only a pipe whose reader has
// gone is refused, as a failure (errno 0), not as the reader leaving after the result. A full
// disk still shows only when written.
TEST(FilesTest, StandardOutputReaderCheck) {
    struct Case {
        std::string name;
        bool refused;
    };
    const int saved = ::dup(STDOUT_FILENO);
    const std::vector<Case> cases = {
        {"pipe with a reader", false}, {"pipe without a reader", true}, {"/dev/full", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2] = {-1, -1};
        if (c.name == "/dev/full") {
            fds[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            if (c.refused) ::close(std::exchange(fds[0], -1));
        }
        ASSERT_GE(fds[1], 0);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        std::optional<FileError> error;
        try {
            requireStdoutReader();
        } catch (const FileError& e) {
            error = e;
        }
        ::dup2(saved, STDOUT_FILENO);
        if (fds[0] >= 0) ::close(fds[0]);
        ASSERT_EQ(error.has_value(), c.refused);
        if (error) {
            EXPECT_EQ(std::string(error->what()), "<stdout>: write: Broken pipe");
            EXPECT_EQ(error->errorNumber(), 0);
        }
    }
    ::close(saved);
}

}  // namespace
}  // namespace corvane
