// The fallback bodies of an edit: defaults built from the new bodies, given texts and files,
// and the one log line each given source writes.

#include "Corvane/EditMessageCommand.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/MatrixApi/ClientTestSupport.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

using matrixapi::testing::CapturedLog;
using options::BodySource;
using options::SourceFile;

// The event ID and room show escaped in the log lines; the bodies never show.
const EventId kEdited{"$ev\"1\\"};
// "\xC3\xA9" is the UTF-8 form of é, code point 233, which the expected log text spells as the
// decimal escape \233. The ID is given here without its "!", which shows only in the log.
const RoomId kRoom = ServerlessRoomId{"r\xC3\xA9"};
// Being a raw string, it holds its backslashes as they appear in the log: the quote in the ID
// became \" and its one backslash became \\. It opens with a space and ends without one, so text
// joined after it must bring its own.
const std::string kAbout = R"( for the message EventId {unEventId = "$ev\"1\\"} in the room "!r\233")";

// Only the two fallback sources vary. The new body stays "new" here while the tests pass another
// one as an argument, so an expected "EDIT: hello" also proves that the default is built from the
// argument and not from these options.
options::EditMessageOptions editOptions(std::optional<BodySource> compat, std::optional<BodySource> compatHtml) {
    return options::EditMessageOptions{"creds.json", kRoom,      kEdited,         std::nullopt, BodySource{"new"},
                                       std::nullopt, std::move(compat), std::move(compatHtml), std::nullopt,
                                       LogLevel::LevelDebug};
}

// Checks the module and level of each entry on the way, then returns the bare messages in log
// order. The checks don't stop the loop, so an unexpected entry still reaches the caller's
// comparison.
std::vector<std::string> messages(const CapturedLog& log) {
    std::vector<std::string> out;
    for (const e2e::LogEntry& entry : e2e::parseLogEntries(log.all())) {
        EXPECT_EQ(entry.module, "Corvane.App");
        EXPECT_EQ(entry.level, "DEBUG");
        out.push_back(entry.message);
    }
    return out;
}

class CompatBodiesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees files that another one
    // wrote.
    e2e::TempDir dir{"corvane-compat-bodies"};
};

TEST_F(CompatBodiesTest, PlainBodyFromDefaultTextOrFile) {
    // The quotes and spaces in the name make the expected line depend on show(path), as the raw
    // path would differ from it. The content mixes "\r\n" with "\n" to catch any conversion of
    // line ends.
    const std::string file = dir.write("compat \"plain\".txt", "line one\r\nline two\n").string();
    const std::string emptyFile = dir.write("empty.txt", "").string();
    struct Case {
        std::string name;
        std::optional<BodySource> compat;
        std::string newBody;
        std::string expected;
        std::vector<std::string> logged;
    };
    const std::string given = "New old API-compatible message body" + kAbout + " was provided as an option argument";
    auto reading = [](const std::string& path) {
        return "Reading new old API-compatible message message body" + kAbout + " from " + show(path) + " file…";
    };
    // An absent source and an empty one must stay apart: std::nullopt with "hello" gives "EDIT:
    // hello" and no log line, while BodySource{""} gives an empty body and one line.
    for (const Case& c : std::vector<Case>{
             {"default", std::nullopt, "hello", "EDIT: hello", {}},
             {"default of an empty body", std::nullopt, "", "EDIT: ", {}},
             {"default keeps a final line feed", std::nullopt, "hi\n", "EDIT: hi\n", {}},
             {"given text, no prefix", BodySource{"as is <b>"}, "hello", "as is <b>", {given}},
             {"given empty text", BodySource{""}, "hello", "", {given}},
             {"file, line ends kept", BodySource{SourceFile{file}}, "hello", "line one\r\nline two\n", {reading(file)}},
             {"empty file", BodySource{SourceFile{emptyFile}}, "hello", "", {reading(emptyFile)}},
         }) {
        SCOPED_TRACE(c.name);
        // Made anew in each round and before the call, so that the comparison below sees the lines
        // of this case alone; an empty list then proves that a default logs nothing.
        CapturedLog log;
        StandardInputRole input;
        EXPECT_EQ(readCompatMessageBody(editOptions(c.compat, std::nullopt), c.newBody, input), c.expected);
        EXPECT_EQ(messages(log), c.logged);
    }
}

TEST_F(CompatBodiesTest, HtmlBodyFromDefaultTextOrFileAndAbsentOnlyWithoutEither) {
    const std::string emptyFile = dir.write("empty.html", "").string();
    struct Case {
        std::string name;
        std::optional<BodySource> compat;
        // Absent and empty differ for the new HTML as well: with no option given, std::nullopt
        // yields no fallback at all, while "" yields the bare prefix "<b>EDIT:</b> ".
        std::optional<std::string> newHtml;
        std::optional<std::string> expected;
        std::vector<std::string> logged;
    };
    const std::string given =
        "New old API-compatible HTML-formatted message body" + kAbout + " was provided as an option argument";
    const std::string reading = "Reading new old API-compatible HTML-formatted message body" + kAbout + " from " +
                                show(emptyFile) + " file…";
    // The unclosed <i> and the bare & must come through unchanged behind the prefix. A given
    // source counts even without new HTML, so an edit can have an HTML fallback of its own.
    for (const Case& c : std::vector<Case>{
             {"no new HTML, no option", std::nullopt, std::nullopt, std::nullopt, {}},
             {"default, HTML neither escaped nor checked", std::nullopt, "<i>x & y", "<b>EDIT:</b> <i>x & y", {}},
             {"default of an empty new HTML body", std::nullopt, "", "<b>EDIT:</b> ", {}},
             {"given text without new HTML", BodySource{"<p>old</p>"}, std::nullopt, "<p>old</p>", {given}},
             {"given empty text is present", BodySource{""}, "<i>x</i>", "", {given}},
             {"empty file is present", BodySource{SourceFile{emptyFile}}, std::nullopt, "", {reading}},
         }) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        StandardInputRole input;
        EXPECT_EQ(readCompatHtmlMessageBody(editOptions(std::nullopt, c.compat), c.newHtml, input), c.expected);
        EXPECT_EQ(messages(log), c.logged);
    }
}

TEST_F(CompatBodiesTest, AFileThatCannotBeReadOrIsTooLongFailsAfterItsLogLine) {
    // One byte over the limit is the shortest content that must fail. The other path, missing.txt,
    // is never written, so opening it fails instead.
    const std::string tooLong = dir.write("long.txt", std::string(messageFileByteLimit + 1, 'x')).string();
    for (const std::string& path : {(dir / "missing.txt").string(), tooLong}) {
        SCOPED_TRACE(path);
        CapturedLog log;
        StandardInputRole input;
        EXPECT_THROW(readCompatMessageBody(editOptions(BodySource{SourceFile{path}}, std::nullopt), "new", input), FileError);
        // The line must be there although the call threw, so it has to be logged before the file
        // is read; the one-element list also rules out a second line about the failure.
        EXPECT_EQ(messages(log), (std::vector<std::string>{"Reading new old API-compatible message message body" +
                                                           kAbout + " from " + show(path) + " file…"}));
    }
}

}  // namespace
}  // namespace corvane::app
