#include "Corvane/Files.h"

#include "Corvane/Errors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <string>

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

TEST(FilesTest, Utf8Check) {
    for (std::string good : {"", "plain", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
        EXPECT_NO_THROW(requireUtf8Text("p", good)) << good;
    }
    for (std::string bad : {"\x80", "\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                            "\xE2\x80"}) {
        EXPECT_THROW(requireUtf8Text("p", bad), FileError) << ::testing::PrintToString(bad);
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

}  // namespace
}  // namespace corvane
