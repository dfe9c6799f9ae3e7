#include "Corvane/Bot/EventsListener/EventTokenFile.h"

#include "Corvane/Bot/BotTestSupport.h"
#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Json/Value.h"
#include "Corvane/Show.h"
#include "support/FailureText.h"
#include "support/InChild.h"
#include "support/KillAfterCall.h"
#include "support/LinkCases.h"
#include "support/LockedDirectory.h"
#include "support/SignalAtFsync.h"
#include "support/SwappedDirectory.h"
#include "support/TempDir.h"
#include "support/TracedChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace corvane::bot {
namespace {

using corvane::testing::failureOf;
using e2e::readFileBytes;
using e2e::TempDir;
using testing::CapturedLog;
using testing::messagesOf;

constexpr std::string_view listenerModule = "Corvane.Bot.EventsListener";

// The token as UTF-8 text, of count euro signs (three bytes each) after "ab".
std::string nonAsciiToken(std::size_t count) {
    std::string token = "ab";
    for (std::size_t i = 0; i < count; ++i) token += "\xE2\x82\xAC";
    return token;
}

// What a save in place of fresh over old (two files' contents, one over a page) leaves when it is
// stopped once written bytes of its long write are in: the blank mark (a NUL byte) first, then
// that much of fresh after its first byte, padded with spaces to old's length, then what was
// there: old, followed by the room made for fresh, as spaces.
std::string cutShortSave(const std::string& old, const std::string& fresh, std::size_t written) {
    std::string padded = fresh;
    padded.resize(std::max(old.size(), fresh.size()), ' ');
    std::string before = old;
    before.resize(padded.size(), ' ');
    return std::string(1, '\0') + padded.substr(1, written) + before.substr(1 + written);
}

TEST(EventTokenFileTest, WithoutAFileStartsFromTheNextEventsAndNeverSaves) {
    CapturedLog log;
    EXPECT_EQ(readInitialEventToken(std::nullopt), std::nullopt);
    saveEventToken(std::nullopt, std::nullopt, EventToken{"t1"}, false);
    EXPECT_EQ(messagesOf(log, listenerModule),
              (std::vector<std::string>{
                  "WARNING No event token file provided, listening starting from next following events…"}));
}

TEST(EventTokenFileTest, AMissingFileOrADirectoryGivesNoToken) {
    TempDir dir;
    // A name under a regular file, or a link that leads to one, names nothing (ENOTDIR).
    dir.write("file", R"("old")");
    std::filesystem::create_symlink("file/token", dir / "link-under-file");
    const std::vector<std::string> paths = {(dir / "missing").string(), dir.path().string(),
                                            (dir / "no-dir" / "token").string(), (dir / "file" / "token").string(),
                                            (dir / "link-under-file").string()};
    for (const std::string& path : paths) {
        CapturedLog log;
        EXPECT_EQ(readInitialEventToken(path), std::nullopt) << path;
        EXPECT_EQ(messagesOf(log, listenerModule),
                  (std::vector<std::string>{
                      "DEBUG Checking if Just \"" + path + "\" token file exists to read initial event token from…",
                      "DEBUG Event token file Just \"" + path +
                          "\" does not exist, listening starting from next following events…"}));
    }
}

TEST(EventTokenFileTest, ReadsOneJsonStringWithWhiteSpaceAround) {
    TempDir dir;
    struct Case {
        std::string content;
        std::string token;
    };
    const std::vector<Case> cases = {
        {R"("s72_4_1")", "s72_4_1"},
        {"\"s72\"\n", "s72"},
        {" \t\"a\\\"b\\\\c\\u00e9\\ud83d\\udc4d\"\r\n", "a\"b\\c\xC3\xA9\xF0\x9F\x91\x8D"},
        {R"("")", ""},
        {"\"" + std::string(tokenByteLimit, 's') + "\"", std::string(tokenByteLimit, 's')},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("token", c.content).string();
        CapturedLog log;
        EXPECT_EQ(readInitialEventToken(path), EventToken{c.token}) << c.content;
        EXPECT_EQ(messagesOf(log, listenerModule).back(),
                  "DEBUG Read and parsed last event token from \"" + path +
                      "\" file, listening for next events starting from: " + show(c.token))
            << c.content;
    }
}

TEST(EventTokenFileTest, ContentThatIsNoJsonStringEndsTheStart) {
    TempDir dir;
    for (const std::string content : {"", "42", "null", "{}", "[\"t\"]", "\"open", "\"t\" \"u\""}) {
        const std::string path = dir.write("token", content).string();
        CapturedLog log;
        const std::string text = failureOf([&] { readInitialEventToken(path); });
        EXPECT_TRUE(text.starts_with("user error (Failed to read event token from \"" + path +
                                     "\" event token file: Error in $"))
            << content << ": " << text;
    }
    EXPECT_EQ(failureOf([&] { readInitialEventToken(dir.write("token", "7").string()); }),
              "user error (Failed to read event token from \"" + (dir / "token").string() +
                  "\" event token file: Error in $: parsing Text failed, expected String, but encountered Number)");
    // A save in place of a token over a page blanks its first byte first and writes it last; cut
    // in between, the file says what happened and what to do, whatever the rest holds. Most cuts
    // come within the long write, at the end of its first page (the rest goes from the second
    // byte on).
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t firstPage = page - 1;
    const std::string overAPage = "\"" + std::string(page + 1000, 'o') + "\"";
    struct CutShort {
        std::string name;
        std::string content;
    };
    const std::vector<CutShort> cutShort = {
        {"cut before the rest of a token over a page", cutShortSave(R"("old-token")", overAPage, 0)},
        {"cut within the rest of a token over a page", cutShortSave(R"("old-token")", overAPage, firstPage)},
        {"an old token over a page cut by a short one", cutShortSave(overAPage, R"("new")", firstPage)},
        // After the blank, a quote, spaces and the old token's tail: a third token, when the blank was
        // a space.
        {"the rest spaces and an old token's tail", cutShortSave(overAPage, R"("")", firstPage)},
        {"the rest a token of spaces and an old token's tail", cutShortSave(overAPage, R"("   ")", firstPage)},
        // With a space as the blank, JSON skipped both spaces and met the old token's letters.
        {"an old token that starts with a space",
         cutShortSave("\" " + std::string(page + 1000, 'o') + "\"", R"("new")", 0)},
        // The UTF-8 check, had it come first, would have refused the file without saying why.
        {"a non-ASCII token split inside a character",
         cutShortSave(R"("old")", "\"" + nonAsciiToken((page + 1000) / 3) + "\"", firstPage)},
        {"an old non-ASCII token split inside a character",
         cutShortSave("\"" + nonAsciiToken((page + 1000) / 3) + "\"", R"("new")", firstPage)},
    };
    for (const CutShort& c : cutShort) {
        EXPECT_EQ(failureOf([&] { readInitialEventToken(dir.write("token", c.content).string()); }),
                  "user error (Failed to read event token from \"" + (dir / "token").string() +
                      "\" event token file: " + std::string(cutShortSaveMessage) + ")")
            << c.name << ": " << show(c.content.substr(0, 16));
    }
    // A token that no request could carry would make every start fail at its first request.
    EXPECT_EQ(failureOf([&] {
                  readInitialEventToken(dir.write("token", "\"" + std::string(tokenByteLimit + 1, 's') + "\"").string());
              }),
              "user error (Failed to read event token from \"" + (dir / "token").string() +
                  "\" event token file: Error in $: the event token is longer than 16384 bytes, more than a request "
                  "can carry)");
}

TEST(EventTokenFileTest, SavesOnlyAChangedTokenThatCameWithEvents) {
    const std::string unchanged =
        "DEBUG Received event token \"t1\"didn’t change since the last time, no need to save it again, skipping save…";
    const std::string empty = "DEBUG Received list of events is empty, skipping save of event token to event token file…";
    struct Case {
        std::string name;
        std::optional<EventToken> current;
        bool chunkEmpty;
        std::vector<std::string> lines;
        bool written;
    };
    const std::vector<Case> cases = {
        {"first chunk", std::nullopt, false, {"save"}, true},
        {"changed", EventToken{"t0"}, false, {"save"}, true},
        {"unchanged", EventToken{"t1"}, false, {unchanged}, false},
        {"unchanged and empty", EventToken{"t1"}, true, {unchanged}, false},
        {"empty", EventToken{"t0"}, true, {empty}, false},
        {"first chunk empty", std::nullopt, true, {empty}, false},
        {"differs in case", EventToken{"T1"}, false, {"save"}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir / "token").string();
        CapturedLog log;
        saveEventToken(path, c.current, EventToken{"t1"}, c.chunkEmpty);
        std::vector<std::string> lines = c.lines;
        if (lines == std::vector<std::string>{"save"})
            lines = {"DEBUG Saving received event token \"t1\" to Just \"" + path + "\" event token file…"};
        EXPECT_EQ(messagesOf(log, listenerModule), lines) << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(readFileBytes(path), R"("t1")") << c.name;
        }
    }
}

TEST(EventTokenFileTest, WritesTheExactJsonStringAndReadsItBack) {
    TempDir dir;
    const std::string path = (dir / "token").string();
    const std::string text = "q\"b\\t\tn\nr\r\x01\x1F/\x7F\xC3\xA9";
    writeEventTokenFile(path, EventToken{text});
    EXPECT_EQ(readFileBytes(path), "\"q\\\"b\\\\t\\tn\\nr\\r\\u0001\\u001f/\x7F\xC3\xA9\"");
    EXPECT_EQ(readInitialEventToken(path), EventToken{text});
    writeEventTokenFile(path, EventToken{"short"});
    EXPECT_EQ(readFileBytes(path), R"("short")");
}

TEST(EventTokenFileTest, AReplacedFileKeepsItsModeAndALinkKeepsPointingAtIt) {
    TempDir dir;
    const std::string target = dir.write("target", R"("old")").string();
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = (dir / "link").string();
    std::filesystem::create_symlink("target", link);

    writeEventTokenFile(link, EventToken{"new"});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFileBytes(target), R"("new")");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A new token file is its owner's alone whatever the umask: under 000 anyone could move the bot's
// position, under 777 no later start could open it. An existing file keeps its own mode under any.
TEST(EventTokenFileTest, ANewFileIs0600WhateverTheUmaskAndAnExistingOneKeepsItsMode) {
    struct Case {
        mode_t umask;
        std::optional<mode_t> existing;  // the file's mode before the save; nullopt: no file
        mode_t after;
    };
    const std::vector<Case> cases = {
        {000, std::nullopt, 0600}, {077, std::nullopt, 0600}, {0777, std::nullopt, 0600},
        {000, 0664, 0664},         {0777, 0640, 0640},
    };
    for (const Case& c : cases) {
        char umaskText[8];
        std::snprintf(umaskText, sizeof umaskText, "%03o", static_cast<unsigned>(c.umask));
        SCOPED_TRACE(std::string("umask ") + umaskText + (c.existing ? " over a file" : " with no file"));
        TempDir dir;
        const std::string path = (dir / "token").string();
        if (c.existing) {
            dir.write("token", R"("old")");
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        const mode_t previous = ::umask(c.umask);
        std::optional<std::string> failure;
        try {
            // The start's check, then a save, as the bot does them.
            checkEventTokenFile(path);
            writeEventTokenFile(path, EventToken{"new"});
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ::umask(previous);
        ASSERT_EQ(failure, std::nullopt);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.after);
        EXPECT_EQ(readFileBytes(path), R"("new")");
    }
}

// Nothing is written, and nothing waits: a FIFO would hold the save until someone read it.
TEST(EventTokenFileTest, SavingOverAnythingButARegularFileOrIntoAMissingDirectoryFails) {
    TempDir dir;
    std::filesystem::create_directory(dir / "d");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a reader there, a write in place would go through instead of blocking.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct Case {
        std::string path;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {(dir / "d").string(), (dir / "d").string() + ": open: Is a directory"},
        {(dir / "missing" / "token").string(),
         (dir / "missing" / "token").string() + ": open: No such file or directory"},
        {fifo, fifo + ": open: not a regular file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { writeEventTokenFile(c.path, EventToken{"t"}); }), c.failure);
    }
    char buffer[8];
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);  // nothing went into the FIFO
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "d"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "d"));
}

// Whatever is saved can be read back: a token whose file readInitialEventToken would refuse is
// refused before anything is written, since it would stop every later start.
TEST(EventTokenFileTest, OnlyATokenThatCanBeReadBackIsSaved) {
    TempDir dir;
    const std::string path = dir.write("token", R"("old")").string();
    const std::string tooLong = "it is longer than 16384 bytes, more than a request can carry";
    struct Case {
        std::string name;
        std::string token;
        std::optional<std::string> refusal;
    };
    // The bound counts the token's own bytes, however long its JSON string or its query form.
    const std::vector<Case> cases = {
        {"a token of exactly the bound", std::string(tokenByteLimit, 'a'), std::nullopt},
        {"one byte more", std::string(tokenByteLimit + 1, 'a'), tooLong},
        {"control characters written as six bytes each", std::string(tokenByteLimit, '\x01'), std::nullopt},
        {"one more of them", std::string(tokenByteLimit + 1, '\x01'), tooLong},
        {"bytes that are not UTF-8 text", "t\xFF", "its JSON string is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whyEventTokenCannotBeSaved(EventToken{c.token}), c.refusal);
        const std::string failure = failureOf([&] { writeEventTokenFile(path, EventToken{c.token}); });
        if (c.refusal) {
            EXPECT_EQ(failure, path + ": write: the event token cannot be saved: " + *c.refusal);
            EXPECT_TRUE(readFileBytes(path) == R"("old")");  // unprinted: 16 KiB
        } else {
            EXPECT_EQ(failure, "<no failure>");
            EXPECT_TRUE(readInitialEventToken(path) == EventToken{c.token});  // unprinted: 16 KiB
            writeEventTokenFile(path, EventToken{"old"});
        }
    }
}

// The start refuses what a save could not replace, before any request, and changes nothing.
TEST(EventTokenFileTest, TheCheckAcceptsOnlyAFileThatASaveCouldReplace) {
    TempDir dir;
    std::filesystem::create_directory(dir / "d");
    std::filesystem::create_directory(dir / "locked");
    const std::string inLocked = dir.write("locked/token", R"("old")").string();
    const e2e::LockedDirectory locked(dir / "locked");
    dir.write("token", R"("old")");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("token", dir / "link");
    std::filesystem::create_symlink("absent", dir / "dangling");
    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    std::filesystem::create_symlink("d", dir / "link-to-d");
    dir.write("immutable", R"("old")");
    // Longer than the listener reads: sparse, so that a copy of it would take long and fill the disk.
    std::filesystem::resize_file(dir.write("big", R"("old")"), textFileByteLimit + 1);
    const auto path = [&](const std::string& name) { return (dir / name).string(); };
    struct Case {
        std::string path;
        std::string failure;
    };
    std::vector<Case> cases = {
        {path("token"), "<no failure>"},
        {path("absent"), "<no failure>"},
        {path("link"), "<no failure>"},
        {path("dangling"), "<no failure>"},
        {inLocked, "<no failure>"},  // saved in place
        {path("d"), path("d") + ": open: Is a directory"},
        {path("link-to-d"), path("link-to-d") + ": open: Is a directory"},
        {path("fifo"), path("fifo") + ": open: not a regular file"},
        {path("big"), path("big") + ": read: longer than 1048576 bytes"},
        {path("loop-a"), path("loop-a") + ": open: Too many levels of symbolic links"},
        {path("missing/token"), path("missing/token") + ": open: No such file or directory"},
        {path("locked/absent"), path("locked/absent") + ": create temporary file: " +
                                    std::generic_category().message(::geteuid() == 0 ? EPERM : EACCES)},
        {path("token/token"), path("token/token") + ": open: Not a directory"},
        // A final slash is a directory to be made, whatever the name is.
        {path("token") + "/", path("token") + "/: open: Is a directory"},
        {path("absent/"), path("absent/") + ": open: Is a directory"},
        {"", ": open: No such file or directory"},
    };
    // Neither renamed over nor written in place: each save would fail.
    const bool immutableSet = ::geteuid() == 0 && e2e::setImmutableAttribute(dir / "immutable", true) == 0;
    if (immutableSet) cases.push_back({path("immutable"), path("immutable") + ": open: Operation not permitted"});
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { checkEventTokenFile(c.path); }), c.failure) << c.path;
    }
    if (immutableSet) e2e::setImmutableAttribute(dir / "immutable", false);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readFileBytes(dir / "token"), R"("old")");
    EXPECT_EQ(readFileBytes(inLocked), R"("old")");
    if (!immutableSet) GTEST_SKIP() << "no immutable attribute here: that case was left out";
}

// A read-only mount takes no save at all, in place or not, and a full file system none either:
// the start refuses them.
TEST(EventTokenFileTest, TheCheckRefusesAFileOnAReadOnlyOrFullMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    std::filesystem::create_directory(dir / "read-only");
    std::filesystem::create_directory(dir / "full");
    dir.write("read-only/token", R"("old")");
    const std::vector<std::string> names = {"read-only/token", "read-only/absent", "full/token", "full/empty",
                                            "full/absent"};
    const std::string texts = corvane::testing::textFromChild([&] {
        const std::string readOnly = (dir / "read-only").string();
        if (!corvane::testing::enterPrivateMountNamespace() ||
            ::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
            ::mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount");
        dir.write("full/token", R"("old")");
        dir.write("full/empty", R"("")");
        corvane::testing::fillUp(dir / "full" / "filler");
        std::string found;
        for (const std::string& name : names) found += failureOf([&] { checkEventTokenFile((dir / name).string()); }) + "\n";
        return found + readFileBytes(dir / "full" / "token") + "\n";
    });
    const std::string noRoom = ": write: No space left on device\n";
    EXPECT_EQ(texts, (dir / names[0]).string() + ": open: Read-only file system\n" + (dir / names[1]).string() +
                         ": create temporary file: Read-only file system\n" +
                         (dir / names[2]).string() + noRoom + (dir / names[3]).string() + noRoom +
                         (dir / names[4]).string() + noRoom + R"("old")" "\n");
}

// The token files, made in dir and holding "older", that no new file may be renamed over but that
// can be written (see the test below): one bind-mounted there, one in a sticky directory of another
// user. Each is so only in a child that has run its prepare.
struct RenameRefused {
    std::string name;
    std::filesystem::path path;
    std::function<bool()> prepare;  // in the child
    std::filesystem::path written;  // where the saved token shows outside the child
};

std::vector<RenameRefused> renameRefusedFiles(const TempDir& dir) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto source = dir.write("source", R"("older")");
    const auto bound = dir.write("bound", "");
    std::filesystem::create_directory(dir / "sticky");
    std::filesystem::permissions(dir / "sticky", std::filesystem::perms(01777));
    const auto sticky = dir.write("sticky/token", R"("older")");
    std::filesystem::permissions(sticky, std::filesystem::perms(0666));
    return {
        {"bind-mounted there", bound,
         [source, bound] {
             return corvane::testing::enterPrivateMountNamespace() &&
                    ::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
         },
         source},
        {"in a sticky directory of another user", sticky, corvane::testing::becomeNobody, sticky},
    };
}

// Where no new file may be renamed over the token file, but it can be written, the start accepts
// it and every save rewrites it in place: a file bind-mounted there (as a container is handed
// one file; the rename gives EBUSY), a file in a sticky directory of another user (EPERM; root
// is not bound by that rule, so the bot runs as nobody there).
TEST(EventTokenFileTest, AFileThatCannotBeRenamedOverIsSavedInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
    TempDir dir;
    for (const RenameRefused& c : renameRefusedFiles(dir)) {
        SCOPED_TRACE(c.name);
        const std::string texts = corvane::testing::textFromChild([&] {
            if (!c.prepare()) return std::string("cannot prepare");
            CapturedLog log;
            std::string found = failureOf([&] { checkEventTokenFile(c.path.string()); }) + "\n";
            found += failureOf([&] { writeEventTokenFile(c.path.string(), EventToken{"new"}); }) + "\n";
            for (const std::string& message : messagesOf(log, listenerModule)) found += message + "\n";
            return found;
        });
        // The check says it whatever a save said before; the save then says no more.
        EXPECT_EQ(texts, "<no failure>\n<no failure>\nWARNING Event token file \"" + c.path.string() +
                             "\" is saved in place, as no new file may be renamed over it\n");
        EXPECT_EQ(readFileBytes(c.written), R"("new")");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sticky"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// A link is followed only where the kernel's protection of links would follow it, whatever the
// system's setting: another user's link in a sticky directory that others may write, which may
// have been put there to turn the save to a file of the bot's user, or to create one where it
// points, is refused by the start's check, by every save and by the first read (which may come
// after such a link replaced a file that was missing at the check), and its target is left as it
// was. Root is bound by the rule too.
TEST(EventTokenFileTest, ALinkIsFollowedOnlyWhereTheKernelsProtectionWouldFollowIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links their owners";
    for (const uid_t caller : {0u, 65534u}) {
        SCOPED_TRACE(caller == 0 ? "as root" : "as nobody");
        TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        const std::vector<corvane::testing::LinkCase> cases =
            corvane::testing::makeLinkCases(dir.path(), caller, R"("old")");
        const std::string texts = corvane::testing::textFromChild([&] {
            if (caller != 0 && !corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            std::string found;
            for (const auto& c : cases) {
                found += failureOf([&] { checkEventTokenFile(c.path.string()); }) + " / " +
                         failureOf([&] { writeEventTokenFile(c.path.string(), EventToken{"new"}); }) + " / " +
                         failureOf([&] { readInitialEventToken(c.path.string()); }) + "\n";
            }
            return found;
        });
        std::string expected;
        for (const auto& c : cases) {
            const std::string& refusal = c.refusal;
            expected += c.refused ? refusal + " / " + refusal + " / " + refusal + "\n"
                                  : "<no failure> / <no failure> / <no failure>\n";
        }
        EXPECT_EQ(texts, expected);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.refused && c.dangling)
                EXPECT_FALSE(std::filesystem::exists(c.target));
            else
                EXPECT_EQ(readFileBytes(c.target), c.refused ? R"("old")" : R"("new")");
        }
    }
}

// Where no new file may be renamed over the token file, the run learns so once, from the start's
// check or from its first save: the saves after it write the file in place at once, making no new
// file that would only be refused and removed again, and that a kill meanwhile would leave behind.
// A file bind-mounted there gets no new file beside it at all.
TEST(EventTokenFileTest, OnceASaveInPlaceIsFoundTheLaterSavesMakeNoNewFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to act as another user";
    TempDir dir;
    struct First {
        std::string name;
        std::function<void(const std::string&)> body;
    };
    const std::vector<First> firsts = {
        {"after the start's check", [](const std::string& path) { checkEventTokenFile(path); }},
        {"after a first save", [](const std::string& path) { writeEventTokenFile(path, EventToken{"first"}); }},
    };
    for (const RenameRefused& setup : renameRefusedFiles(dir)) {
        for (const First& first : firsts) {
            SCOPED_TRACE(setup.name + ", " + first.name);
            int made = 0;  // files opened with O_CREAT
            const int status = corvane::testing::runTraced(
                [&] {
                    if (!setup.prepare()) return 3;
                    const CapturedLog log;
                    first.body(setup.path.string());
                    for (const std::string token : {"second", "a-longer-third-token"})
                        writeEventTokenFile(setup.path.string(), EventToken{token});
                    return 0;
                },
                0,
                [&](const corvane::testing::CallStop& stop) {
                    if (stop.call.op == PTRACE_SYSCALL_INFO_ENTRY && stop.call.entry.nr == SYS_openat &&
                        (stop.call.entry.args[2] & O_CREAT) != 0)
                        ++made;
                    return true;
                });
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // The first one's, which found the rename refused; none for a mount point, which is
            // found before anything is made.
            EXPECT_EQ(made, setup.name == "bind-mounted there" ? 0 : 1);
            EXPECT_EQ(readFileBytes(setup.written), R"("a-longer-third-token")");
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sticky"), {}), 1);
}

// The bot's token file belongs to another user in a sticky directory (it is saved in place): that
// user swaps it for a link to a file of the bot's user during the run. The next save is refused,
// as any failed save, and that file is left as it was.
TEST(EventTokenFileTest, ALinkOfAnotherUserSwappedInDuringTheRunIsNeverWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(dir / "sticky");
    std::filesystem::permissions(dir / "sticky", std::filesystem::perms(01777));
    const std::string path = dir.write("sticky/token", R"("old")").string();
    ASSERT_EQ(::chown(path.c_str(), 4343, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::string botsFile = dir.write("bots-file", "precious").string();
    ASSERT_EQ(::chown(botsFile.c_str(), 65534, 65534), 0);
    const std::string texts = corvane::testing::textFromChild([&] {
        // As nobody, keeping root's saved user ID to play the other user for the swap.
        if (::setegid(65534) != 0 || ::seteuid(65534) != 0) return std::string("cannot become nobody");
        std::string found = failureOf([&] { checkEventTokenFile(path); }) + "\n";
        found += failureOf([&] { writeEventTokenFile(path, EventToken{"first"}); }) + "\n";
        if (::seteuid(0) != 0 || ::unlink(path.c_str()) != 0 || ::symlink(botsFile.c_str(), path.c_str()) != 0 ||
            ::lchown(path.c_str(), 4343, 4343) != 0 || ::seteuid(65534) != 0)
            return std::string("cannot swap");
        return found + failureOf([&] { writeEventTokenFile(path, EventToken{"second"}); });
    });
    EXPECT_EQ(texts, "<no failure>\n<no failure>\n" + path + ": open: Too many levels of symbolic links");
    EXPECT_EQ(readFileBytes(botsFile), "precious");
}

// The token file is resolved once, by the start's check, and the run's first read and saves go to
// the directory it found: another user who swaps her directory for her link to root's private
// directory during the run turns neither into root's file of the same name.
TEST(EventTokenFileTest, ADirectorySwappedDuringTheRunTurnsNoSaveElsewhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const corvane::testing::SwappedDirectory swapped(dir, "token");
    const std::string path = swapped.path();
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    dir.write("sticky/x/token", R"("old")");
    EXPECT_EQ(failureOf([&] { checkEventTokenFile(path); }), "<no failure>");
    swapped.swap();
    // The listener's first read comes after the check: it reads the file the saves replace.
    std::string read;
    EXPECT_EQ(failureOf([&] { read = readInitialEventToken(path).value_or(EventToken{"<no token>"}).unEventToken; }),
              "<no failure>");
    EXPECT_EQ(read, "old");
    EXPECT_EQ(failureOf([&] { writeEventTokenFile(path, EventToken{"new"}); }), "<no failure>");
    EXPECT_EQ(swapped.inPrivate(), "root's");
    EXPECT_EQ(swapped.inHers(), R"("new")");
}

// The start's check reads the file as the listener will before it copies anything, so a file
// that holds no token is refused untouched: it keeps its owner, which a copy made by root would not.
TEST(EventTokenFileTest, TheCheckRefusesAFileThatHoldsNoTokenBeforeItCopiesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    TempDir dir;
    const std::string path = dir.write("notes", "no token here").string();
    ASSERT_EQ(::chown(path.c_str(), 4343, 4343), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_TRUE(failureOf([&] { checkEventTokenFile(path); })
                    .starts_with("user error (Failed to read event token from \"" + path + "\" event token file: "));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 4343u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFileBytes(path), "no token here");
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A file the bot makes never carries set-user-ID, set-group-ID or sticky bits, whatever the file
// it replaces had: root's copy of another user's set-ID file would run as root. Another user made
// the token file in a sticky directory with such bits, before the first save or before the start.
TEST(EventTokenFileTest, NoFileTheBotMakesCarriesSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    dir.makeSharedSticky();
    struct Case {
        std::string name;
        std::function<void(const std::string&)> act;
    };
    const std::vector<Case> cases = {
        {"the check", [](const std::string& path) { checkEventTokenFile(path); }},
        {"a save", [](const std::string& path) { writeEventTokenFile(path, EventToken{"new"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("sticky/token", R"("old")").string();
        ASSERT_EQ(::chown(path.c_str(), 4343, 4343), 0);
        ASSERT_EQ(::chmod(path.c_str(), 07755), 0);
        EXPECT_EQ(failureOf([&] { c.act(path); }), "<no failure>");
        EXPECT_EQ(modeOf(path), 0755u);
    }
}

// The start's check opens the file once and copies what it read and checked from there: another
// user who puts their set-ID program, or a link to a file only root may read, at the path while
// the check runs (here: where it opened the file a second time to copy it) never gets a copy of it
// made by root.
TEST(EventTokenFileTest, TheCheckCopiesOnlyTheFileItRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    dir.makeSharedSticky();
    const std::string secret = dir.write("secret", "only root reads this").string();
    ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
    const std::string path = (dir / "sticky" / "token").string();
    const std::string program = (dir / "sticky" / "program").string();
    struct Case {
        std::string name;
        std::function<void()> swap;
    };
    const std::vector<Case> cases = {
        {"a set-ID program", [&] { std::filesystem::rename(program, path); }},
        {"a link to a file only root reads",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_symlink(secret, path);
             ASSERT_EQ(::lchown(path.c_str(), 4343, 4343), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("sticky/token", R"("old")");
        dir.write("sticky/program", "#!/bin/sh\nid\n");
        ASSERT_TRUE(::chown(path.c_str(), 4343, 4343) == 0 && ::chown(program.c_str(), 4343, 4343) == 0 &&
                    ::chmod(program.c_str(), 06755) == 0);
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtOpen(
            [&] {
                checkEventTokenFile(path);
                return 0;
            },
            path, 2, c.swap);
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        if (status.st_uid == 0) {
            EXPECT_EQ(status.st_mode & 07000, 0u) << "a set-ID copy made by root";
            EXPECT_EQ(readFileBytes(path), R"("old")") << "a copy of what was swapped in";
        }
        std::filesystem::remove(path);
        std::filesystem::remove(program);
        (void)run;
    }
    EXPECT_EQ(readFileBytes(secret), "only root reads this");
}

// The start's check copies the mode and the group of the file it read, taken from the descriptor
// it read through: a file whose mode or group changed after its path was examined (here: where
// the check opens it) is copied with what it has then, so that a file made private meanwhile
// stays so.
TEST(EventTokenFileTest, TheCheckCopiesTheModeAndGroupOfTheFileItRead) {
    TempDir dir;
    const std::string path = dir.write("token", R"("old")").string();
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // Only root can give its file any group.
    const gid_t group = ::geteuid() == 0 ? 4344 : ::getegid();
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpen(
        [&] {
            checkEventTokenFile(path);
            return 0;
        },
        path, [&] { ASSERT_TRUE(::chmod(path.c_str(), 0600) == 0 && ::chown(path.c_str(), -1, group) == 0); });
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(readFileBytes(path), R"("old")");
}

// A save, and the start's check, give the file its group back where the bot may give it (root,
// or an owner who is in that group): the group is neither the bot's nor a set-group-ID
// directory's. Where the bot may not give it, the group loses what the mode gave it, so that no
// group gains what it did not have.
TEST(EventTokenFileTest, AReplacedFileKeepsItsGroupOrGivesTheNewGroupNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their groups and to act as another user";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (const auto& [name, mode] : {std::pair<std::string, mode_t>{"set-group-ID", 02775}, {"owners", 0755}}) {
        std::filesystem::create_directory(dir / name);
        ASSERT_TRUE(::chown((dir / name).c_str(), 4343, 4343) == 0 && ::chmod((dir / name).c_str(), mode) == 0);
    }
    struct Case {
        std::string name;
        std::string file;  // in dir, 0640
        uid_t owner;       // of the file, and the bot's user
        gid_t group;       // of the file
        std::vector<gid_t> groups;  // the bot's other groups
        gid_t found;                // the group the file has then
        mode_t mode;                // and its mode
    };
    const std::vector<Case> cases = {
        {"root's file in a set-group-ID directory of another group", "set-group-ID/token", 0, 0, {}, 0, 0640},
        {"root's file of a group that is not root's", "owners/roots", 0, 4344, {}, 4344, 0640},
        {"an owner who is in the file's group", "owners/token", 4343, 4344, {4344}, 4344, 0640},
        {"an owner who is not in the file's group", "owners/token", 4343, 4344, {}, 4343, 0600},
    };
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> acts = {
        {"the check", [](const std::string& path) { checkEventTokenFile(path); }},
        {"a save", [](const std::string& path) { writeEventTokenFile(path, EventToken{"new"}); }},
    };
    for (const Case& c : cases) {
        for (const auto& [actName, act] : acts) {
            SCOPED_TRACE(c.name + ", " + actName);
            const std::string path = dir.write(c.file, R"("old")").string();
            ASSERT_TRUE(::chown(path.c_str(), c.owner, c.group) == 0 && ::chmod(path.c_str(), 0640) == 0);
            const std::string failure = corvane::testing::textFromChild([&] {
                if (c.owner != 0 && (::setgroups(c.groups.size(), c.groups.data()) != 0 ||
                                     ::setresgid(c.owner, c.owner, c.owner) != 0 ||
                                     ::setresuid(c.owner, c.owner, c.owner) != 0))
                    return std::string("cannot become the file's owner");
                return failureOf([&] { act(path); });
            });
            EXPECT_EQ(failure, "<no failure>");
            struct stat status {};
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_gid, c.found);
            EXPECT_EQ(status.st_mode & 07777, c.mode);
            std::filesystem::remove(path);
        }
    }
}

// Root in a user namespace of 65536 ids, the overflow id among them (a rootless container's: 0
// inside is 100000 outside), sees a file whose group the namespace leaves out as of the overflow
// group (65534), which is itself mapped, to a real group outside (165534). A save, and the start's
// check, never give the new file that group, which would hand the file to a group outside that
// never had it: the group loses what the mode gave it, and the file keeps its maker's group.
TEST(EventTokenFileTest, AFileOfAGroupTheUserNamespaceLeavesOutIsNeverGivenTheOverflowGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their groups and to map a user namespace";
    constexpr uid_t insideRoot = 100000;       // root inside, seen from outside
    constexpr gid_t outsideGroup = 4344;       // left out of the namespace
    constexpr gid_t overflowOutside = 165534;  // what the overflow group inside is outside
    TempDir dir;
    // Root's inside, so that root there may make a new file beside the token.
    ASSERT_TRUE(::chown(dir.path().c_str(), insideRoot, insideRoot) == 0 && ::chmod(dir.path().c_str(), 0755) == 0);
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> acts = {
        {"the check", [](const std::string& path) { checkEventTokenFile(path); }},
        {"a save", [](const std::string& path) { writeEventTokenFile(path, EventToken{"new"}); }},
    };
    for (const auto& [actName, act] : acts) {
        SCOPED_TRACE(actName);
        const std::string path = dir.write("token", R"("old")").string();
        ASSERT_TRUE(::chown(path.c_str(), insideRoot, outsideGroup) == 0 && ::chmod(path.c_str(), 0660) == 0);
        const std::string found = corvane::testing::textFromChild([&] {
            if (!corvane::testing::enterUserNamespace("0 100000 65536", "0 100000 65536") ||
                ::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0)
                return std::string("cannot enter");
            struct stat seen {};
            if (::lstat(path.c_str(), &seen) != 0) return std::string("cannot stat");
            return "group " + std::to_string(seen.st_gid) + " inside / " + failureOf([&] { act(path); });
        });
        EXPECT_EQ(found, "group 65534 inside / <no failure>");
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_NE(status.st_gid, overflowOutside);
        EXPECT_EQ(status.st_gid, insideRoot);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        std::filesystem::remove(path);
    }
}

// A path that names a descriptor (/dev/fd/N) leads to no file that a save could replace: it is
// refused with a message that says what to give instead, by the check, a save and the first read.
// One that only passes through /proc (/proc/self/root/...) names a file, and is taken.
TEST(EventTokenFileTest, ALinkToAnOpenFileIsRefusedWithWhatToGiveInstead) {
    TempDir dir;
    const std::string file = dir.write("token", R"("old")").string();
    const FileDescriptor open(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(open.get(), 0);
    const std::string path = "/dev/fd/" + std::to_string(open.get());
    const std::string refused = path +
                                ": open: a link in /proc (as /dev/fd/N or /proc/self/fd/N) is refused, as a save "
                                "replaces the file: give the file's own path";
    EXPECT_EQ(failureOf([&] { checkEventTokenFile(path); }), refused);
    EXPECT_EQ(failureOf([&] { writeEventTokenFile(path, EventToken{"new"}); }), refused);
    EXPECT_EQ(failureOf([&] { readInitialEventToken(path); }), refused);
    EXPECT_EQ(readFileBytes(file), R"("old")");
    // A link in /proc on the way is no descriptor: the file it leads to is saved as any other.
    const std::string throughProc = "/proc/self/root" + file;
    EXPECT_EQ(failureOf([&] { checkEventTokenFile(throughProc); }), "<no failure>");
    EXPECT_EQ(failureOf([&] { writeEventTokenFile(throughProc, EventToken{"new"}); }), "<no failure>");
    EXPECT_EQ(readInitialEventToken(throughProc), EventToken{"new"});
}

// The first read follows the path's links, then opens what they lead to without following a link
// put there since: one swapped in at that moment is refused, never read.
TEST(EventTokenFileTest, TheFirstReadNeverFollowsALinkPutThereAfterTheLinksWereFollowed) {
    TempDir dir;
    const std::string target = dir.write("target", R"("old")").string();
    const std::string other = dir.write("other", R"("someone else's")").string();
    const std::string path = (dir / "token").string();
    std::filesystem::create_symlink(target, path);
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpen(
        [&] {
            return failureOf([&] { readInitialEventToken(path); }) == target + ": open: Too many levels of symbolic links"
                       ? 0
                       : 1;
        },
        target,
        [&] {
            std::filesystem::remove(target);
            std::filesystem::create_symlink(other, target);
        });
    EXPECT_TRUE(run.signalled) << "the file was never opened";
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
}

// Nor does the first read take for a missing file what is put where the links lead after they
// were followed: a link swapped in there, dangling or leading to a directory, is looked at itself
// and refused, never followed to nothing; only a name that leads nowhere then gives no token, and
// any other failure to look at it ends the start, which would otherwise skip the events since the
// last save.
TEST(EventTokenFileTest, TheFirstReadTakesOnlyANameThatLeadsNowhereForAMissingFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(dir / "d");
    const std::string path = (dir / "token").string();
    const std::string target = (dir / "sub" / "token").string();
    std::filesystem::create_symlink("sub/token", path);
    struct Case {
        std::string name;
        std::function<void()> swap;  // at the look at what the links lead to
        std::string read;            // the token, "<no token>", or the failure
        bool asNobody = false;
    };
    const std::string refused = target + ": open: Too many levels of symbolic links";
    const auto linkTo = [&](const std::string& name) {
        return [&, name] {
            std::filesystem::remove(target);
            std::filesystem::create_symlink(dir / name, target);
        };
    };
    const std::vector<Case> cases = {
        {"nothing swapped in", [] {}, "old"},
        {"a dangling link", linkTo("absent"), refused},
        {"a link to a directory", linkTo("d"), refused},
        {"the file removed", [&] { std::filesystem::remove(target); }, "<no token>"},
        {"its directory become a file",
         [&] {
             std::filesystem::remove_all(dir / "sub");
             dir.write("sub", R"("other")");
         },
         "<no token>"},
        {"its directory closed to the reader",
         [&] { std::filesystem::permissions(dir / "sub", std::filesystem::perms(0700)); },
         path + ": stat: Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "sub");
        std::filesystem::create_directory(dir / "sub");
        dir.write("sub/token", R"("old")");
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstStat(
            [&] {
                if (c.asNobody && !corvane::testing::becomeNobody()) return 2;
                std::string read = "<no token>";
                const std::string failure = failureOf([&] {
                    if (const auto token = readInitialEventToken(path)) read = token->unEventToken;
                });
                return (failure == "<no failure>" ? read : failure) == c.read ? 0 : 1;
            },
            target, c.swap);
        EXPECT_TRUE(run.signalled) << "what the links lead to was never looked at";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
    }
}

// Nor does the check or a save look through a link put where the links lead after they were
// followed: another user's, in a sticky directory that others may write, is refused in the same
// words whether or not the kernel's protection of links would have refused the look first.
TEST(EventTokenFileTest, NoCheckOrSaveLooksThroughALinkPutThereAfterTheLinksWereFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    const std::filesystem::path sticky = dir.makeSharedSticky();
    const std::string victim = dir.write("victim", R"("root's")").string();
    const std::string path = (sticky / "mine").string();
    const std::string target = (sticky / "target").string();
    std::filesystem::create_symlink(target, path);
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"the check", [&] { checkEventTokenFile(path); }},
        {"a save", [&] { writeEventTokenFile(path, EventToken{"new"}); }},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstStat(
            [&] { return failureOf(body) == path + ": open: Too many levels of symbolic links" ? 0 : 1; }, target,
            [&] {
                std::filesystem::create_symlink(victim, target);
                ASSERT_EQ(::lchown(target.c_str(), 4343, 4343), 0);
            });
        EXPECT_TRUE(run.signalled) << "the target was never looked at";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        EXPECT_TRUE(std::filesystem::is_symlink(target));
        EXPECT_EQ(readFileBytes(victim), R"("root's")");
        std::filesystem::remove(target);
    }
}

// A FIFO put at the token's path after the start's check never holds the listener's first read:
// anything but a regular file is refused there, as the check refuses it.
TEST(EventTokenFileTest, TheFirstReadNeverWaitsOnAFifo) {
    TempDir dir;
    const std::string fifo = (dir / "token").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = corvane::testing::textFromChild([&] {
        ::alarm(20);  // a read that waits ends the child, and the test fails
        return failureOf([&] { readInitialEventToken(fifo); });
    });
    EXPECT_EQ(text, fifo + ": open: not a regular file");
}

// Two saves in place, after the start's check or not: whether the one warning of the run came, and
// the file holds the second token. Everything it makes is gone when it returns.
bool savesInPlaceWarnOnce(bool checkedFirst) {
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    const std::string path = dir.write("locked/token", R"("old")").string();
    const e2e::LockedDirectory locked(dir / "locked");
    CapturedLog log;
    if (checkedFirst) checkEventTokenFile(path);
    writeEventTokenFile(path, EventToken{"first"});
    writeEventTokenFile(path, EventToken{"second"});
    return messagesOf(log, listenerModule) ==
               std::vector<std::string>{"WARNING Event token file \"" + path +
                                        "\" is saved in place, as its directory admits no new file"} &&
           readFileBytes(path) == R"("second")";
}

// The first save in place of a run warns, the next ones do not; after the start's check warned,
// no save does. Each in a process of its own, as a run is, whatever ran before in this one.
TEST(EventTokenFileTest, ASaveInPlaceIsWarnedOfOncePerRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(savesInPlaceWarnOnce(false) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(savesInPlaceWarnOnce(true) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The path is resolved once: a link among its directories turned to another directory while the
// check or a save is held where it opens the file (here to one holding a FIFO, which a blocking
// open would wait on for ever) turns nothing elsewhere. Both go on in the directory they resolved,
// a locked one, where the file is written in place.
TEST(EventTokenFileTest, ALinkToADirectoryTurnedElsewhereDuringACheckOrASaveTurnsNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    dir.write("locked/token", R"("old")");
    std::filesystem::create_directory(dir / "fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo" / "token").c_str(), 0600), 0);
    const e2e::LockedDirectory locked(dir / "locked");
    const std::string path = (dir / "at" / "token").string();
    struct Case {
        std::string name;
        std::function<void()> body;
        std::string left;  // what the file holds afterwards
    };
    const std::vector<Case> cases = {
        {"the check", [&] { checkEventTokenFile(path); }, R"("old")"},
        {"a save", [&] { writeEventTokenFile(path, EventToken{"new"}); }, R"("new")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "at");
        std::filesystem::create_directory_symlink("locked", dir / "at");
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpen(
            [&] { return failureOf(c.body) == "<no failure>" ? 0 : 1; }, path,
            [&] {
                std::filesystem::remove(dir / "at");
                std::filesystem::create_directory_symlink("fifo", dir / "at");
            });
        EXPECT_TRUE(run.signalled) << "the file was never opened";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        EXPECT_EQ(readFileBytes(dir / "locked" / "token"), c.left);
    }
}

// A termination signal in the middle of a save waits for its end: the new token is in place and
// no new file is left beside it, whether the save goes through a new file or, in a directory
// that admits none, in place (where the file is flushed to disk before the signal acts). SIGQUIT,
// SIGUSR1, SIGALRM and a fault signal that another process sent wait as SIGTERM does.
TEST(EventTokenFileTest, ATerminationSignalDuringASaveActsOnlyOnceTheSaveIsDone) {
    struct Case {
        std::string name;
        bool locked;
        int signalNumber = SIGTERM;
    };
    for (const Case& c : {Case{"through a new file", false}, Case{"in place", true},
                          Case{"a quit, through a new file", false, SIGQUIT},
                          Case{"a user's signal, through a new file", false, SIGUSR1},
                          Case{"an alarm, in place", true, SIGALRM},
                          Case{"a sent abort, through a new file", false, SIGABRT}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("token", R"("old")").string();
        std::optional<e2e::LockedDirectory> locked;
        if (c.locked) locked.emplace(dir.path());
        const corvane::testing::SignalledRun run = corvane::testing::runSignalledAtFirstFsync(
            [&] {
                writeEventTokenFile(path, EventToken{"new"});
                return 0;
            },
            c.signalNumber);
        EXPECT_TRUE(run.signalled) << "the save ended without flushing a file";
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == c.signalNumber) << run.waitStatus;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
        EXPECT_EQ(readFileBytes(path), R"("new")");
    }
}

// A save killed at any moment leaves the old token or the new one, never a broken file.
TEST(EventTokenFileTest, AKillDuringRepeatedSavesNeverLeavesTheFileUnreadable) {
    TempDir dir;
    const std::string path = (dir / "token").string();
    writeEventTokenFile(path, EventToken{"start"});
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 3000);
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned long i = 0;; ++i)
                writeEventTokenFile(path, EventToken{"token-" + std::to_string(i) + std::string(i % 500, 'x')});
        }
        ::usleep(static_cast<useconds_t>(pause(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string text = failureOf([&] { ASSERT_TRUE(readInitialEventToken(path)); });
        ASSERT_EQ(text, "<no failure>") << "seed " << seed << ", round " << round;
    }
}

// A save in place killed after any of its system calls, or within a write of more than a page
// (which a kill can cut between pages, where a kill between calls never lands), leaves the old
// token or the new one: the file is never empty, cut short or a mix of both. Where the file is
// over a page, which one write no longer covers whole, it may also be left refused as cut short
// (its first byte blanked), never as a third token or with another failure: the new token is
// padded to the old one's length, so an old token over a page counts too.
TEST(EventTokenFileTest, ASaveInPlaceKilledAtAnyStepLeavesTheOldTokenOrTheNew) {
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    const std::string path = (dir / "locked" / "token").string();
    const std::string refused = "user error (Failed to read event token from \"" + path +
                                "\" event token file: " + std::string(cutShortSaveMessage) + ")";
    struct Case {
        std::string name;
        EventToken old;
        EventToken fresh;
        bool mayBeRefused;
    };
    const EventToken overAPage{std::string(5000, 'o')};
    const std::vector<Case> cases = {
        {"a longer old token", EventToken{"the-old-and-longer-token"}, EventToken{"new"}, false},
        {"an old token over a page", overAPage, EventToken{"new"}, true},
        {"an empty token over an old one over a page", overAPage, EventToken{""}, true},
        {"a token of spaces over an old one over a page", overAPage, EventToken{"   "}, true},
        {"a non-ASCII token over a page", EventToken{"old"}, EventToken{nonAsciiToken(2000)}, true},
        {"a short token over a non-ASCII one over a page", EventToken{nonAsciiToken(2000)}, EventToken{"new"}, true},
    };
    using Kill = std::function<corvane::testing::SignalledRun(const std::function<int()>& save)>;
    // Saves c.fresh over c.old, in place, in a child that kill ends, and checks what it left; false
    // when the save ended before the kill came.
    const auto killedSave = [&](const Case& c, const Kill& kill) {
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
        writeEventTokenFile(path, c.old);
        const e2e::LockedDirectory locked(dir / "locked");
        const corvane::testing::SignalledRun run = kill([&] {
            writeEventTokenFile(path, c.fresh);
            return 0;
        });
        std::optional<EventToken> found;
        const std::string failure = failureOf([&] { found = readInitialEventToken(path); });
        if (failure == "<no failure>")
            EXPECT_TRUE(found == c.old || found == c.fresh) << show(readFileBytes(path));
        else
            EXPECT_TRUE(c.mayBeRefused && failure == refused) << failure;
        if (!run.signalled) {
            EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
            EXPECT_EQ(readFileBytes(path), json::encode(toJson(c.fresh)));
        }
        return run.signalled;
    };
    for (const Case& c : cases) {
        for (int count = 1;; ++count) {
            SCOPED_TRACE(c.name + ", killed after call " + std::to_string(count));
            ASSERT_LT(count, 1000) << "the save never ended";
            if (!killedSave(c, [&](const auto& save) { return corvane::testing::runKilledAfterCall(save, count); }))
                break;
        }
        for (int write = 1; corvane::testing::callRegistersKnown; ++write) {
            SCOPED_TRACE(c.name + ", killed within its write of more than a page number " + std::to_string(write));
            ASSERT_LT(write, 10) << "the save never ended";
            if (!killedSave(c, [&](const auto& save) { return corvane::testing::runKilledInLongWrite(save, write); }))
                break;
        }
    }
    if (!corvane::testing::callRegistersKnown)
        GTEST_SKIP() << "no known registers on this machine to cut a write with: only the kills between calls ran";
}

}  // namespace
}  // namespace corvane::bot
