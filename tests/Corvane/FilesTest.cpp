#include "Corvane/Files.h"

#include "Corvane/Errors.h"
#include "Corvane/Files/Resolve.h"
#include "support/FailureText.h"
#include "support/FifoInput.h"
#include "support/InChild.h"
#include "support/LinkCases.h"
#include "support/PseudoTerminal.h"
#include "support/SignalAtFsync.h"
#include "support/SlowReader.h"
#include "support/SocketInput.h"
#include "support/SwappedDirectory.h"
#include "support/TempDir.h"
#include "support/TracedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>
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

// What read gives, or the text of the FileError it throws, in a child whose standard input is
// input (-1: the test's own), ended if it still runs after a few seconds: a FIFO opened anew would
// wait for a writer for ever. That end is a text too, so that the case after it runs.
std::string readInChild(int input, const std::function<std::string()>& read) {
    try {
        return corvane::testing::textFromChildWithin(std::chrono::seconds(10), [&] {
            if (input >= 0 && ::dup2(input, STDIN_FILENO) != STDIN_FILENO) return std::string("dup2 failed");
            try {
                return read();
            } catch (const FileError& e) {
                return std::string(e.what());
            }
        });
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(FilesTest, DirectoryOfAPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"token", "."}, {"/token", "/"}, {"/var/lib/bot/token", "/var/lib/bot"}, {"a/b", "a"}, {"dir/", "dir"}};
    for (const auto& [path, directory] : cases) EXPECT_EQ(directoryOf(path), directory) << path;
}

// A socket handed over (Node.js's spawn gives one as standard input), which the kernel opens by no
// path, is read through its descriptor to its end: a stream socket whether its writer closed or
// only shut its writing, and one that keeps message boundaries whole message by whole message,
// each longer than one read takes. So is a FIFO handed over (`< fifo`) whose writer wrote and left
// before the read, by its descriptor and as standard input: never opened anew, to wait for
// another writer.
TEST(FilesTest, ReadTextFileGivesTheWholeContentUnchanged) {
    e2e::TempDir dir;
    using corvane::testing::FifoInput;
    using corvane::testing::SocketInput;
    using corvane::testing::WriterEnd;
    for (std::string content : {std::string(""), std::string("line\r\nnext\n\n"), std::string(200000, 'a') + "\xE2\x80\xA6"}) {
        SCOPED_TRACE(content.substr(0, 20));
        EXPECT_EQ(readTextFile(dir.write("body", content).string()), content);
        const FifoInput fifo(content);
        EXPECT_EQ(readInChild(-1, [&] { return readTextFile(fifo.path()); }), content);
        const FifoInput standardInput(content);
        EXPECT_EQ(readInChild(standardInput.reader(), [] { return readTextFile("/dev/stdin"); }), content);
        EXPECT_EQ(readTextFile(SocketInput(SOCK_STREAM, {content}).path()), content);
        EXPECT_EQ(readTextFile(SocketInput(SOCK_STREAM, {content}, WriterEnd::ShutsWriting).path()), content);
        const std::vector<std::string> messages{content.substr(0, content.size() / 2), content.substr(content.size() / 2)};
        EXPECT_EQ(readTextFile(SocketInput(SOCK_SEQPACKET, messages).path()), content);
        EXPECT_EQ(readTextFile(SocketInput(SOCK_DGRAM, messages).path()), content);
    }
}

// A socket handed over that its other holders left non-blocking, whose flags the read shares and
// leaves as they are, is waited for as a blocking one: its writer sends only once the read waits.
TEST(FilesTest, ASocketHandedOverNonBlockingIsWaitedFor) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    const FileDescriptor reader(fds[0]);
    const FileDescriptor writer(fds[1]);
    const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstCall(
        [&] {
            const bool read = readTextFile("/dev/fd/" + std::to_string(reader.get())) == "late";
            return read && (::fcntl(reader.get(), F_GETFL) & O_NONBLOCK) != 0 ? 0 : 1;
        },
        0,
        [](const corvane::testing::CallStop& stop) {
            return stop.call.op == PTRACE_SYSCALL_INFO_ENTRY &&
                   (stop.call.entry.nr == SYS_poll || stop.call.entry.nr == SYS_ppoll);
        },
        [&](pid_t) {
            ASSERT_EQ(::send(writer.get(), "late", 4, MSG_NOSIGNAL), 4);
            ::shutdown(writer.get(), SHUT_WR);
        });
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
}

// Standard input is read from where it stands, as `cat` reads it: a regular file from the offset
// that an earlier reader left (`{ head -n 1 >/dev/null; corvane …; } < file`), and its first line
// leaves it just after the line feed. Through /dev/fd/N a regular file is opened anew, from its
// start, and so is any descriptor that is not open for reading.
TEST(FilesTest, StandardInputIsReadFromWhereItStands) {
    e2e::TempDir dir;
    const std::string file = dir.write("body", "first\nsecond\nthird\n").string();
    // Without close-on-exec: a descriptor handed over.
    const FileDescriptor input(::open(file.c_str(), O_RDONLY));
    ASSERT_GE(input.get(), 0);
    struct Case {
        std::string name;
        std::function<std::string()> read;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"the whole of /dev/stdin", [] { return readTextFile("/dev/stdin"); }, "second\nthird\n"},
        {"the first line of /dev/stdin, and where it leaves standard input",
         [] {
             ReadHandle handle("/dev/stdin");
             const std::string line = readFirstLineWithin(handle, lineByteLimit);
             return line + " " + std::to_string(::lseek(STDIN_FILENO, 0, SEEK_CUR));
         },
         "second 13"},
        {"the whole of /dev/fd/N", [&] { return readTextFile("/dev/fd/" + std::to_string(input.get())); },
         "first\nsecond\nthird\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child shares the offset: each read starts after the first line.
        ASSERT_EQ(::lseek(input.get(), 6, SEEK_SET), 6);
        EXPECT_EQ(readInChild(input.get(), c.read), c.text);
    }
    // A FIFO's descriptor opened with O_PATH reads nothing itself: /dev/fd/N opens the FIFO anew,
    // as the kernel reopens one (here while its writer is there).
    const corvane::testing::FifoInput fifo("line\n", corvane::testing::FifoWriter::StaysOpen);
    const FileDescriptor pathOnly(::open(fifo.path().c_str(), O_PATH));
    ASSERT_GE(pathOnly.get(), 0);
    EXPECT_EQ(readInChild(-1,
                          [&] {
                              ReadHandle handle("/dev/fd/" + std::to_string(pathOnly.get()));
                              return readFirstLineWithin(handle, lineByteLimit);
                          }),
              "line");
}

TEST(FilesTest, ReadFailuresNameThePathAndTheReason) {
    e2e::TempDir dir;
    std::string missing = (dir / "missing.json").string();
    FileError notThere = fileError([&] { readTextFile(missing); });
    EXPECT_EQ(std::string(notThere.what()), missing + ": open: No such file or directory");
    EXPECT_EQ(notThere.errorNumber(), ENOENT);

    // Whatever stops the links being followed, the open is what failed, as the kernel would report
    // it: a name under a regular file, a loop of links. A link in /proc to a descriptor that the
    // process was not given, as corvane tells one (close-on-exec, as each of its own is: the
    // stand-in for a closed standard input, the walk's own directory), names nothing, as the kernel
    // finds a closed number, by any path to it: the read never reads corvane's own file.
    const std::string file = dir.write("file", "text").string();
    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    const FileDescriptor own(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(own.get(), 0);
    const std::string ownNumber = std::to_string(own.get());
    // On the way too: never a walk on through corvane's own descriptor of a directory.
    const FileDescriptor ownDirectory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(ownDirectory.get(), 0);
    const std::string ownDirectoryNumber = std::to_string(ownDirectory.get());
    std::filesystem::create_symlink("/dev/fd/" + ownDirectoryNumber + "/file", dir / "through-own");
    const std::vector<std::pair<std::string, std::string>> unreachable = {
        {(dir / "file" / "name").string(), "open: Not a directory"},
        {(dir / "loop-a").string(), "open: Too many levels of symbolic links"},
        {"/dev/fd/" + ownNumber, "open: No such file or directory"},
        {"/proc/self/fd/" + ownNumber, "open: No such file or directory"},
        {"/proc/thread-self/fd/" + ownNumber, "open: No such file or directory"},
        {"/dev/fd/" + ownDirectoryNumber + "/file", "open: No such file or directory"},
        {"/proc/self/fd/" + ownDirectoryNumber + "/./file", "open: No such file or directory"},
        {"/proc/thread-self/fd/" + ownDirectoryNumber + "/../" + dir.path().filename().string() + "/file",
         "open: No such file or directory"},
        {(dir / "through-own").string(), "open: No such file or directory"},
    };
    for (const auto& [path, failure] : unreachable) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::string(fileError([&] { readTextFile(path); }).what()), path + ": " + failure);
        EXPECT_EQ(std::string(fileError([&] { ReadHandle(resolvePath(path, path), path); }).what()),
                  path + ": " + failure);
    }

    // A socket file, named by a path of the file system and not by a descriptor handed over, is
    // opened as the kernel opens it: never.
    const FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketFile = (dir / "socket").string();
    ASSERT_LT(socketFile.size(), sizeof address.sun_path);
    socketFile.copy(address.sun_path, socketFile.size());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(std::string(fileError([&] { readTextFile(socketFile); }).what()),
              socketFile + ": open: No such device or address");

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
        // The same content as one message of a socket that keeps message boundaries: one longer
        // than the limit is too long, never cut to fit.
        const corvane::testing::SocketInput forLine(SOCK_SEQPACKET, {c.content});
        ReadHandle socket(forLine.path());
        if (c.line) {
            EXPECT_EQ(readFirstLineWithin(socket, limit), *c.line);
        } else {
            EXPECT_EQ(std::string(fileError([&] { readFirstLineWithin(socket, limit); }).what()),
                      forLine.path() + ": read first line: longer than 8 bytes");
        }
        // The same content in a FIFO on standard input: a line that its line feed ends is taken
        // while the writer stays (a password given so), one that runs on once the writer has gone.
        using corvane::testing::FifoWriter;
        const bool lineFeed = c.content.find('\n') != std::string::npos;
        const corvane::testing::FifoInput fifo(c.content, lineFeed ? FifoWriter::StaysOpen : FifoWriter::Gone);
        EXPECT_EQ(readInChild(fifo.reader(),
                              [&] {
                                  ReadHandle standardInput("/dev/stdin");
                                  return readFirstLineWithin(standardInput, limit);
                              }),
                  c.line ? *c.line : "/dev/stdin: read first line: longer than 8 bytes");
        const corvane::testing::SocketInput forWhole(SOCK_DGRAM, {c.content});
        if (c.whole) {
            EXPECT_EQ(readTextFileWithin(forWhole.path(), limit), *c.whole);
        } else {
            EXPECT_EQ(std::string(fileError([&] { readTextFileWithin(forWhole.path(), limit); }).what()),
                      forWhole.path() + ": read: longer than 8 bytes");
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
        {"a regular file (the event token)",
         [](const std::string& path) {
             ReadHandle handle(resolvePath(path, path), path);
             return readAllWithin(handle, textFileByteLimit);
         },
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

// A read by path follows a link only where the kernel's protection of links would follow it,
// whatever the system's setting: another user's link in a sticky directory that others may write
// could hand root a file only root may read, to be sent as a message or a password. Root is bound
// by the rule too, and a path through /proc/self/root or /proc/self/cwd gets past it no more.
TEST(FilesTest, ReadsByPathFollowALinkOnlyWhereTheKernelsProtectionWouldFollowIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links their owners";
    for (const uid_t caller : {0u, 65534u}) {
        SCOPED_TRACE(caller == 0 ? "as root" : "as nobody");
        e2e::TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::vector<corvane::testing::LinkCase> cases = corvane::testing::makeLinkCases(dir.path(), caller, "x\n");
        std::ranges::move(corvane::testing::throughProc(cases, dir.path()), std::back_inserter(cases));
        const std::string texts = corvane::testing::textFromChild([&] {
            if (caller != 0 && !corvane::testing::becomeNobody()) return std::string("cannot become nobody");
            if (::chdir(dir.path().c_str()) != 0) return std::string("cannot enter the directory");
            std::string found;
            for (const auto& c : cases) {
                found += corvane::testing::failureOf([&] {
                    ReadHandle handle(c.path);
                    if (readFirstLineWithin(handle, lineByteLimit) != "x") throw FileError("", "", "wrong line", 0);
                });
                found += " / " + corvane::testing::failureOf([&] { readTextFile(c.path); }) + "\n";
            }
            return found;
        });
        std::string expected;
        for (const auto& c : cases) {
            const std::string& refusal = c.refusal;
            const std::string missing = c.path.string() + ": open: No such file or directory";
            const std::string outcome = c.refused ? refusal : c.dangling ? missing : "<no failure>";
            expected += outcome + " / " + outcome + "\n";
        }
        EXPECT_EQ(texts, expected);
    }
}

// A read by path resolves it once: what another user swaps in while the read is held where it
// opens the file is never followed. Her directory swapped for her link to root's private directory
// leaves the read in her directory, and her file swapped for such a link is refused, never read
// through: root's own file is never sent as a message or a password.
TEST(FilesTest, AReadByPathNeverFollowsWhatIsSwappedInAfterItsLinksWereJudged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        std::string name;
        std::function<void(const corvane::testing::SwappedDirectory&)> swap;
        std::string read;  // what the read gives, or its failure after the path
    };
    const std::vector<Case> cases = {
        {"her directory swapped for her link", [](const auto& swapped) { swapped.swap(); }, "hers"},
        {"her file swapped for her link to root's",
         [](const auto& swapped) {
             const std::filesystem::path file = swapped.path();
             std::filesystem::remove(file);
             std::filesystem::create_symlink(file.parent_path().parent_path().parent_path() / "private" / "secret", file);
             ASSERT_EQ(::lchown(file.c_str(), 4343, 4343), 0);
         },
         ": open: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        const corvane::testing::SwappedDirectory swapped(dir, "secret");
        const std::string path = swapped.path();
        const std::string expected = c.read.starts_with(":") ? path + c.read : c.read;
        const corvane::testing::SignalledRun run = corvane::testing::runActingAtFirstOpen(
            [&] {
                std::string read;
                const std::string failure = corvane::testing::failureOf([&] { read = readTextFile(path); });
                return (failure == "<no failure>" ? read : failure) == expected ? 0 : 1;
            },
            path, [&] { c.swap(swapped); });
        EXPECT_TRUE(run.signalled) << "the file was never opened";
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
        EXPECT_EQ(swapped.inPrivate(), "root's");
    }
}

TEST(FilesTest, Utf8CheckOfAFilesText) {
    EXPECT_NO_THROW(requireUtf8Text("p", "\xC3\xA9"));
    EXPECT_EQ(std::string(fileError([] { requireUtf8Text("p", "\xC3"); }).what()),
              "p: read: invalid byte sequence (not UTF-8 text)");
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

}  // namespace
}  // namespace corvane
