/*
 * Checks how one event is tested against the optional user, room and media filters, and the media
 * msgtype enumeration that the last of them compares. The filter tests run in a fixture that
 * installs a debug-level logger writing to a string, since a filter reports a pass through the log
 * and a mismatch through its returned value. One table drives all three filters: each row holds a
 * deferred call and either the log line or the failure text it must give. The log text is shared
 * by the rows, so it is emptied before each.
 */
#include "Corvane/Bot/EventsListener/Filters.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include "Corvane/Bot/ConfigValues.h"
#include "support/FailureText.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::bot {
namespace {

using corvane::testing::failureOf;
using testing::located;
using testing::mxid;
using testing::serverless;
using enum MediaMsgtype;

// ---------------------------------------------------------------------------------------------
// Media msgtypes

TEST(MediaMsgtypeTest, ReadsExactlyTheFourMsgtypeStrings) {
    // The round trip shows that both directions agree, but it would also hold if both used the
    // same wrong string; the literal checks after the loop pin the real ones.
    for (MediaMsgtype msgtype : enumFrom(MediaMsgtype_File)) {
        EXPECT_EQ(parseMediaMsgtype(toJson(msgtype)), msgtype);
        EXPECT_EQ(toJson(msgtype), json::Value(mediaMsgtypeText(msgtype)));
    }
    EXPECT_EQ(mediaMsgtypeText(MediaMsgtype_File), "m.file");
    EXPECT_EQ(mediaMsgtypeText(MediaMsgtype_Image), "m.image");
    EXPECT_EQ(mediaMsgtypeText(MediaMsgtype_Video), "m.video");
    EXPECT_EQ(mediaMsgtypeText(MediaMsgtype_Audio), "m.audio");
    EXPECT_EQ(parseMediaMsgtype(json::parse(R"("m.\u0066ile")")), MediaMsgtype_File);

    struct Case {
        std::string json;
        std::string shown;
    };
    // Matching is exact: another case, a leading space, the enumerator's name, or the right string
    // inside an array or object all fail. The error shows the decoded value, so the JSON number 1
    // appears as Number 1.0.
    const std::vector<Case> failures = {
        {R"("m.text")", R"(String "m.text")"},
        {R"("M.IMAGE")", R"(String "M.IMAGE")"},
        {R"(" m.image")", R"(String " m.image")"},
        {R"("MediaMsgtype_Image")", R"(String "MediaMsgtype_Image")"},
        {"1", "Number 1.0"},
        {"null", "Null"},
        {"true", "Bool True"},
        {R"(["m.file"])", R"(Array [String "m.file"])"},
        {R"({"msgtype":"m.file"})", R"(Object (fromList [("msgtype",String "m.file")]))"},
    };
    for (const Case& c : failures)
        EXPECT_EQ(failureOf([&] { parseMediaMsgtype(json::parse(c.json)); }),
                  "Error in $: Failed to parse MediaMsgtype from " + c.shown)
            << c.json;
}

TEST(MediaMsgtypeTest, RendersItsNameAndEnumerates) {
    EXPECT_EQ(show(MediaMsgtype_Video), "MediaMsgtype_Video");
    // A plain list renders in brackets without spaces, while a NonEmpty renders its first element,
    // then :| and the rest as a list, which is empty for a single element.
    EXPECT_EQ(show(std::vector<MediaMsgtype>{MediaMsgtype_File, MediaMsgtype_Audio}), "[MediaMsgtype_File,MediaMsgtype_Audio]");
    EXPECT_EQ(show(NonEmpty<MediaMsgtype>{{MediaMsgtype_Image}}), "MediaMsgtype_Image :| []");
    EXPECT_EQ(enumFrom(MediaMsgtype_Image), (std::vector<MediaMsgtype>{MediaMsgtype_Image, MediaMsgtype_Video, MediaMsgtype_Audio}));
    // Tags run from 0 for file to 3 for audio, so 4 is the first past the end and audio has no
    // successor; both calls fail instead of wrapping round.
    EXPECT_EQ(failureOf([] { toEnum<MediaMsgtype>(4); }), "toEnum{MediaMsgtype}: tag (4) is outside of enumeration's range (0,3)");
    EXPECT_EQ(failureOf([] { succ(MediaMsgtype_Audio); }), "succ{MediaMsgtype}: tried to take `succ' of last tag in enumeration");
}

TEST(MediaMsgtypeTest, ComesFromTheContentsAlternative) {
    using namespace matrixapi;
    EXPECT_EQ(contentMediaMsgtype(MRoomMessageMImageMsgtypeClientEventContent{{}, "b", "u"}), MediaMsgtype_Image);
    EXPECT_EQ(contentMediaMsgtype(MRoomMessageMVideoMsgtypeClientEventContent{{}, "b", "u"}), MediaMsgtype_Video);
    EXPECT_EQ(contentMediaMsgtype(MRoomMessageMAudioMsgtypeClientEventContent{{}, "b", "u"}), MediaMsgtype_Audio);
    EXPECT_EQ(contentMediaMsgtype(MRoomMessageMFileMsgtypeClientEventContent{{}, "b", "u"}), MediaMsgtype_File);
    EXPECT_EQ(contentMediaMsgtype(MRoomMessageMTextMsgtypeClientEventContent{{}, "b"}), std::nullopt);
    // The kind follows from the variant alternative held, not from a msgtype key: a raw object
    // that says m.image still yields nothing.
    EXPECT_EQ(contentMediaMsgtype(*json::parse(R"({"msgtype":"m.image"})").asObject()), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Filters

class FiltersTest : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last: the log handle's sink appends to it through the
    // captured this.
    std::string logText;
    LogStateHandle log = newLogStateHandle([this](std::string_view line) { logText += line; }, [] { return timespec{}; });
    // Optional because it must not be opened before SetUp has set the level and cleared the text;
    // the filters take no logger argument and log through this scope.
    std::optional<LoggerScope> scope;

    void SetUp() override {
        // Passes are logged at DEBUG, so a higher threshold would leave the pass rows without
        // their line.
        setLogLevel(log, LogLevel::LevelDebug);
        logText.clear();  // the level step's own line
        scope.emplace(log);
    }
};

matrixapi::MRoomMessageClientEventContent imageContent() {
    return matrixapi::MRoomMessageMImageMsgtypeClientEventContent{{}, "cat.png", "mxc://hs/abc"};
}
matrixapi::MRoomMessageClientEventContent videoContent() {
    return matrixapi::MRoomMessageMVideoMsgtypeClientEventContent{{}, "clip.mp4", "mxc://hs/abc"};
}
matrixapi::MRoomMessageClientEventContent audioContent() {
    return matrixapi::MRoomMessageMAudioMsgtypeClientEventContent{{}, "song.ogg", "mxc://hs/abc"};
}
matrixapi::MRoomMessageClientEventContent textContent() {
    return matrixapi::MRoomMessageMTextMsgtypeClientEventContent{{}, "hello"};
}
// Uses the variant's raw object alternative; being empty, it has no msgtype at all.
matrixapi::MRoomMessageClientEventContent otherContent() { return json::Object(); }

// Written out by hand instead of with show(), so the expected texts also check how an Mxid
// renders.
const std::string alice = R"(Mxid {mxidUsername = Username {unUsername = "alice"}, mxidHomeServer = HomeServer {unHomeServer = "hs"}})";
const std::string bob = R"(Mxid {mxidUsername = Username {unUsername = "bob"}, mxidHomeServer = HomeServer {unHomeServer = "hs"}})";
const std::string carol = R"(Mxid {mxidUsername = Username {unUsername = "carol"}, mxidHomeServer = HomeServer {unHomeServer = "hs"}})";

TEST_F(FiltersTest, PassWritesItsLineAndFailureGivesItsTextInstead) {
    const std::optional<NonEmpty<Mxid>> users = NonEmpty<Mxid>{{mxid("alice", "hs"), mxid("bob", "hs"), mxid("carol", "hs")}};
    const std::string usersShown = alice + " :| [" + bob + "," + carol + "]";
    // One room has a server and the other has none, so the rows can ask for each name in the
    // opposite form and get a mismatch.
    const std::optional<NonEmpty<RoomId>> rooms = NonEmpty<RoomId>{{located("r", "hs"), serverless("s")}};
    const std::string roomsShown = R"(LocatedRoomId "r" (HomeServer {unHomeServer = "hs"}) :| [ServerlessRoomId "s"])";
    const std::optional<NonEmpty<MediaMsgtype>> media = NonEmpty<MediaMsgtype>{{MediaMsgtype_File, MediaMsgtype_Image, MediaMsgtype_Audio}};
    const std::string mediaShown = "MediaMsgtype_File :| [MediaMsgtype_Image,MediaMsgtype_Audio]";
    const std::optional<NonEmpty<MediaMsgtype>> images = NonEmpty<MediaMsgtype>{{MediaMsgtype_Image, MediaMsgtype_Image}};
    // Holds every kind, so a mismatch against it can come only from content that is not media.
    const std::optional<NonEmpty<MediaMsgtype>> allMedia = NonEmpty<MediaMsgtype>{enumFrom(MediaMsgtype_File)};

    // Each row fills just one of the two texts, and an empty failureText is what marks it as an
    // expected pass.
    struct Case {
        std::string name;
        // Deferred so that the filter runs inside the loop, after the log text is cleared; a call
        // made while building the table would have its line wiped.
        std::function<FilterResult()> run;
        std::string passLine;     // the one debug line of a pass
        std::string failureText;  // the text of a failure, which writes no line
    };
    const std::vector<Case> cases = {
        {"no user filter", [] { return filterByUser(std::nullopt, mxid("anyone", "x")); },
         "There is no user filter (filter passed)", ""},
        {"third user", [&] { return filterByUser(users, mxid("carol", "hs")); },
         "User \"@carol:hs\" is one of these: " + usersShown + " (filter passed)", ""},
        {"user twice", [] { return filterByUser(NonEmpty<Mxid>{{mxid("bob", "hs"), mxid("bob", "hs")}}, mxid("bob", "hs")); },
         "User \"@bob:hs\" is one of these: " + bob + " :| [" + bob + "] (filter passed)", ""},
        {"user name in other case", [&] { return filterByUser(users, mxid("Alice", "hs")); }, "",
         "User \"@Alice:hs\" is not one of these: " + usersShown + " (filter not passed)"},
        {"user on another server", [&] { return filterByUser(users, mxid("alice", "hs2")); }, "",
         "User \"@alice:hs2\" is not one of these: " + usersShown + " (filter not passed)"},
        {"sender text quoted", [&] { return filterByUser(users, mxid("e\"\\\n\xC3\xA9", "hs")); }, "",
         "User \"@e\\\"\\\\\\n\\233:hs\" is not one of these: " + usersShown + " (filter not passed)"},
        {"no room filter", [] { return filterByRoom(std::nullopt, serverless("x")); },
         "There is no room filter (filter passed)", ""},
        {"located room", [&] { return filterByRoom(rooms, located("r", "hs")); },
         "Room \"!r:hs\" is one of these: " + roomsShown + " (filter passed)", ""},
        {"serverless room", [&] { return filterByRoom(rooms, serverless("s")); },
         "Room \"!s\" is one of these: " + roomsShown + " (filter passed)", ""},
        {"located never equals serverless", [&] { return filterByRoom(rooms, located("s", "hs")); }, "",
         "Room \"!s:hs\" is not one of these: " + roomsShown + " (filter not passed)"},
        {"serverless never equals located", [&] { return filterByRoom(rooms, serverless("r")); }, "",
         "Room \"!r\" is not one of these: " + roomsShown + " (filter not passed)"},
        {"no media filter, text message", [] { return filterByMediaMsgtype(std::nullopt, textContent()); },
         "There is no “msgtype” media filter (filter passed)", ""},
        {"no media filter, other content", [] { return filterByMediaMsgtype(std::nullopt, otherContent()); },
         "There is no “msgtype” media filter (filter passed)", ""},
        {"one listed media", [&] { return filterByMediaMsgtype(NonEmpty<MediaMsgtype>{{MediaMsgtype_Image}}, imageContent()); },
         "Media “msgtype” MediaMsgtype_Image is one of these: MediaMsgtype_Image :| [] (filter passed)", ""},
        {"listed media", [&] { return filterByMediaMsgtype(media, audioContent()); },
         "Media “msgtype” MediaMsgtype_Audio is one of these: " + mediaShown + " (filter passed)", ""},
        {"media listed twice", [&] { return filterByMediaMsgtype(images, imageContent()); },
         "Media “msgtype” MediaMsgtype_Image is one of these: MediaMsgtype_Image :| [MediaMsgtype_Image] (filter passed)", ""},
        {"unlisted media", [&] { return filterByMediaMsgtype(media, videoContent()); }, "",
         "Media “msgtype” MediaMsgtype_Video is not one of these: " + mediaShown + " (filter not passed)"},
        {"text is not media", [&] { return filterByMediaMsgtype(allMedia, textContent()); }, "",
         "“msgtype” is not one of the media types (filter not passed)"},
        {"other content is not media", [&] { return filterByMediaMsgtype(allMedia, otherContent()); }, "",
         "“msgtype” is not one of the media types (filter not passed)"},
    };
    for (const Case& c : cases) {
        logText.clear();
        const FilterResult result = c.run();
        const std::vector<e2e::LogEntry> lines = e2e::parseLogEntries(logText);
        if (c.failureText.empty()) {
            EXPECT_EQ(result, FilterResult(FilterPassed{})) << c.name;
            // Fatal because lines[0] is read next; a failure here ends the whole table, not just
            // this row.
            ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << logText;
            EXPECT_EQ(lines[0].level, "DEBUG") << c.name;
            EXPECT_EQ(lines[0].module, "Corvane.Bot.EventsListener.Filters") << c.name;
            EXPECT_EQ(lines[0].message, c.passLine) << c.name;
        } else {
            EXPECT_EQ(result, FilterResult(FilterNotPassed{c.failureText})) << c.name;
            // Compares the raw text, so even output that does not parse as a log entry would show
            // up.
            EXPECT_EQ(logText, "") << c.name;
        }
    }
}

}  // namespace
}  // namespace corvane::bot
