/*
 * Checks the bot configuration as a whole: reading it from JSON into two optional lists of rules,
 * reporting failures with their path, writing it back and rendering it as text. Reading ignores
 * keys it does not know, so unknownBotConfigKeys goes over the same JSON value separately to name
 * them, and gives an answer even for documents that the reader refuses. The text renderings are
 * compared at different precedences to fix where parentheses appear. The test of the example file
 * ties the reader, the writer and the search for unknown keys together.
 */
#include "Corvane/Bot/BotConfig.h"

#include "Corvane/Files.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "Corvane/Bot/ConfigValues.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::bot {
namespace {

using corvane::testing::failureOf;
using testing::fieldEntry;
using testing::located;
using testing::mxid;
using testing::serverless;
using enum BotConfigReplyToMedia_DynamicFieldName;
using enum MediaMsgtype;
using Entry = BotConfigReplyToMedia_MessageTemplateEntry;

// These prefixes belong to failures of an object itself: it is not an object, or a required key is
// missing. A bad value under a known key is reported with that key in the path and the message of
// its own reader, without the prefix.
const std::string reactPrefix = "parsing Corvane.Bot.BotConfig.BotConfigReactToUsers(BotConfigReactToUsers) failed, ";
const std::string replyPrefix = "parsing Corvane.Bot.BotConfig.BotConfigReplyToMedia(BotConfigReplyToMedia) failed, ";
const std::string configPrefix = "parsing Corvane.Bot.BotConfig.BotConfig(BotConfig) failed, ";

Entry text(std::string t) { return testing::textEntry(std::move(t)); }

// Leaves both filters unset so that a test can vary the reactions alone. The keys go into a
// NonEmpty, so callers pass at least one.
BotConfigReactToUsers reactRule(std::vector<std::string> keys) {
    return BotConfigReactToUsers{std::nullopt, std::nullopt, NonEmpty<std::string>{std::move(keys)}};
}

BotConfig config(std::string_view text) { return parseBotConfig(json::parse(text)); }
// Decoding the text happens inside the lambda too, so malformed JSON in a case would show up as a
// different message instead of ending the test.
std::string configFailure(std::string_view text) {
    return failureOf([&] { parseBotConfig(json::parse(text)); });
}

// Renders a value as it would appear inside a larger expression. For the records tested here, 11
// adds parentheses and 10 does not.
std::string shownAt(int prec, const auto& value) {
    std::string out;
    showsPrec(out, prec, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(BotConfigTest, ReadsTheFileFormat) {
    // A missing key and a null value both leave the list unset. Unknown keys are skipped whatever
    // they hold, and that includes the C++ member names and other spellings by case: the [1] under
    // them would be refused as a list of rules.
    EXPECT_EQ(config("{}"), BotConfig{});
    EXPECT_EQ(config(R"({"react_to_users":null,"reply_to_media":null})"), BotConfig{});
    EXPECT_EQ(config(R"({"botConfigReactToUsers":[1],"React_To_Users":[1],"tag":"BotConfig"})"), BotConfig{});
    // An empty list is kept as a list that is present, distinct from an unset one. The inequality
    // below guards this, since the writer has to give [] for one and null for the other.
    EXPECT_EQ(config(R"({"react_to_users":[]})"), (BotConfig{std::vector<BotConfigReactToUsers>{}, std::nullopt}));
    EXPECT_NE(config(R"({"react_to_users":[]})"), config("{}"));

    // Lists are kept exactly as given: the repeated user, the repeated "m.image" and the two empty
    // reactions all survive, and "@b:hs" stays ahead of "@a:hs". The "Users_Filter" of 5 does no
    // harm because keys match by case. A null filter counts as unset, while an empty
    // "html_message_template" is a template without entries and differs from null.
    const BotConfig c = config(R"({
        "react_to_users": [
            {"users_filter": ["@alice:hs1", "@alice:hs1"], "leave_reactions": ["A", "B"], "extra": 1, "tag": "x",
             "Users_Filter": 5},
            {"users_filter": null, "rooms_filter": ["!b:hs", "!a"], "leave_reactions": ["", ""]}],
        "reply_to_media": [
            {"message_template": []},
            {"users_filter": ["@b:hs", "@a:hs"], "msgtype_filter": ["m.image", "m.image", "m.file"],
             "message_template": ["Got ", {"field": "body"}], "html_message_template": null},
            {"rooms_filter": null, "msgtype_filter": null, "message_template": [], "html_message_template": []}]})");
    // The members are given by position: the users filter and the rooms filter first, then the
    // reactions, or the msgtype filter, the message template and the HTML template. Adding or
    // moving a member means changing these values as well. "!a" has no server part and so becomes
    // a serverless room.
    const BotConfig expected{
        std::vector<BotConfigReactToUsers>{
            {NonEmpty<Mxid>{{mxid("alice", "hs1"), mxid("alice", "hs1")}}, std::nullopt, NonEmpty<std::string>{{"A", "B"}}},
            {std::nullopt, NonEmpty<RoomId>{{located("b", "hs"), serverless("a")}}, NonEmpty<std::string>{{"", ""}}}},
        std::vector<BotConfigReplyToMedia>{
            {std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
            {NonEmpty<Mxid>{{mxid("b", "hs"), mxid("a", "hs")}}, std::nullopt,
             NonEmpty<MediaMsgtype>{{MediaMsgtype_Image, MediaMsgtype_Image, MediaMsgtype_File}},
             {text("Got "), fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body)}, std::nullopt},
            {std::nullopt, std::nullopt, std::nullopt, {}, std::vector<Entry>{}}}};
    EXPECT_EQ(c, expected);
}

TEST(BotConfigTest, ReportsTheFirstFailureWithItsPath) {
    // Each text is the complete message, so a change in the order of reading shows up here as well
    // as a change in wording.
    struct Case {
        std::string json;
        std::string text;
    };
    // Both paths end at the first rule. A row adds ": " when the rule itself is at fault, or a key
    // and perhaps an index when the fault lies deeper, as in "['users_filter'][1]".
    const std::string react = "Error in $['react_to_users'][0]";
    const std::string reply = "Error in $['reply_to_media'][0]";
    // The rows depend on the order in which a rule's members are read: the users filter, the rooms
    // filter, the msgtype filter where there is one, and then the templates or reactions. This is
    // why {"users_filter":[],"rooms_filter":5} reports the empty users filter, and neither the 5
    // nor the missing required key. A list stops at its first bad rule in the same way: with
    // faults at index 2 and 3, the path ends in [2]. A filter may be null, but "leave_reactions"
    // and "message_template" may not.
    const std::vector<Case> cases = {
        // The configuration object
        {"[]", "Error in $: " + configPrefix + "expected Object, but encountered Array"},
        {"null", "Error in $: " + configPrefix + "expected Object, but encountered Null"},
        {R"({"react_to_users":"x","reply_to_media":1})",
         "Error in $['react_to_users']: parsing [] failed, expected Array, but encountered String"},
        {R"({"react_to_users":[],"reply_to_media":{}})",
         "Error in $['reply_to_media']: parsing [] failed, expected Array, but encountered Object"},
        // React-to-users rules
        {R"({"react_to_users":[{}]})", react + ": " + reactPrefix + "key \"leave_reactions\" not found"},
        {R"({"react_to_users":[{"leave_reactions":["a"]},{"leave_reactions":["a"]},[],{}]})",
         "Error in $['react_to_users'][2]: " + reactPrefix + "expected Object, but encountered Array"},
        {R"({"react_to_users":[null]})", react + ": " + reactPrefix + "expected Object, but encountered Null"},
        {R"({"react_to_users":[{"users_filter":[],"rooms_filter":5}]})",
         react + "['users_filter']: parsing NonEmpty failed, unexpected empty list"},
        {R"({"react_to_users":[{"users_filter":"@a:h","leave_reactions":["a"]}]})",
         react + "['users_filter']: parsing NonEmpty failed, expected Array, but encountered String"},
        {R"({"react_to_users":[{"users_filter":["@a:h",5]}]})",
         react + "['users_filter'][1]: expected Mxid, but encountered Number"},
        {R"({"react_to_users":[{"users_filter":["@:h"]}]})", react + "['users_filter'][0]: Failed reading: Empty username"},
        {R"({"react_to_users":[{"rooms_filter":[]}]})",
         react + "['rooms_filter']: parsing NonEmpty failed, unexpected empty list"},
        {R"({"react_to_users":[{"rooms_filter":[true]}]})",
         react + "['rooms_filter'][0]: expected RoomId, but encountered Boolean"},
        {R"({"react_to_users":[{"rooms_filter":["!"]}]})", react + "['rooms_filter'][0]: Failed reading: Empty >=12 room id"},
        {R"({"react_to_users":[{"leave_reactions":null}]})",
         react + "['leave_reactions']: parsing NonEmpty failed, expected Array, but encountered Null"},
        {R"({"react_to_users":[{"leave_reactions":"A"}]})",
         react + "['leave_reactions']: parsing NonEmpty failed, expected Array, but encountered String"},
        {R"({"react_to_users":[{"leave_reactions":[]}]})",
         react + "['leave_reactions']: parsing NonEmpty failed, unexpected empty list"},
        {R"({"react_to_users":[{"leave_reactions":["A",1]}]})",
         react + "['leave_reactions'][1]: parsing Text failed, expected String, but encountered Number"},
        // Reply-to-media rules; "react_to_users" fails first when both do
        {R"({"react_to_users":[5],"reply_to_media":[5]})",
         react + ": " + reactPrefix + "expected Object, but encountered Number"},
        {R"({"reply_to_media":[{"message_template":[]},"x",{}]})",
         "Error in $['reply_to_media'][1]: " + replyPrefix + "expected Object, but encountered String"},
        {R"({"reply_to_media":[{}]})", reply + ": " + replyPrefix + "key \"message_template\" not found"},
        {R"({"reply_to_media":[{"tag":"BotConfigReplyToMedia","contents":{"message_template":[]}}]})",
         reply + ": " + replyPrefix + "key \"message_template\" not found"},
        {R"({"reply_to_media":[["BotConfigReplyToMedia",{"message_template":[]}]]})",
         reply + ": " + replyPrefix + "expected Object, but encountered Array"},
        {R"({"reply_to_media":[{"users_filter":[],"rooms_filter":5}]})",
         reply + "['users_filter']: parsing NonEmpty failed, unexpected empty list"},
        {R"({"reply_to_media":[{"rooms_filter":"!a:h","message_template":[]}]})",
         reply + "['rooms_filter']: parsing NonEmpty failed, expected Array, but encountered String"},
        {R"({"reply_to_media":[{"msgtype_filter":["m.image","m.text"]}]})",
         reply + "['msgtype_filter'][1]: Failed to parse MediaMsgtype from String \"m.text\""},
        {R"({"reply_to_media":[{"msgtype_filter":[]}]})",
         reply + "['msgtype_filter']: parsing NonEmpty failed, unexpected empty list"},
        {R"({"reply_to_media":[{"message_template":null}]})",
         reply + "['message_template']: parsing [] failed, expected Array, but encountered Null"},
        {R"({"reply_to_media":[{"message_template":["a",{"field":"body","x":1}]}]})",
         reply + "['message_template'][1]: Failed to parse BotConfigReplyToMedia_MessageTemplateEntry (unexpected "
                 "value: Object (fromList [(\"field\",String \"body\"),(\"x\",Number 1.0)]))"},
        {R"({"reply_to_media":[{"message_template":[],"html_message_template":{}}]})",
         reply + "['html_message_template']: parsing [] failed, expected Array, but encountered Object"},
        {R"({"reply_to_media":[{"message_template":[],"html_message_template":[5]}]})",
         reply + "['html_message_template'][0]: Failed to parse BotConfigReplyToMedia_MessageTemplateEntry "
                 "(unexpected value: Number 5.0)"},
    };
    // A row that read without a failure would not match either, since every expected text is a
    // message.
    for (const Case& c : cases) EXPECT_EQ(configFailure(c.json), c.text) << c.json;
}

TEST(BotConfigTest, RuleListReadersStandAlone) {
    // Read on its own, a list has no key above it, so the path of a failure starts and ends at
    // "$". The same null inside a configuration would count as unset, because there the list is
    // optional.
    EXPECT_EQ(parseBotConfigReactToUsersList(json::parse("[]")), std::vector<BotConfigReactToUsers>{});
    EXPECT_EQ(failureOf([] { parseBotConfigReplyToMediaList(json::parse("null")); }),
              "Error in $: parsing [] failed, expected Array, but encountered Null");
    EXPECT_EQ(failureOf([] { parseBotConfigReplyToMedia(json::parse("true")); }),
              "Error in $: " + replyPrefix + "expected Object, but encountered Boolean");
}

// ---------------------------------------------------------------------------------------------
// Keys nothing reads

TEST(BotConfigTest, NamesEveryKeyThatNoReaderKnowsByItsPath) {
    // The paths come from the decoded JSON alone, without parsing it into a configuration first.
    // The search can therefore answer for a rule without its required key, and it returns an empty
    // list, not a failure, when the whole document is an array or a string.
    struct Case {
        std::string json;
        std::vector<std::string> paths;
    };
    // A key made of letters alone follows a dot, as in "$.replyToMedia" or "[0].x". One with an
    // underscore or another special character is put in brackets and quotes, which is why both of
    // these prefixes use that form.
    const std::string react = "$['react_to_users']";
    const std::string reply = "$['reply_to_media']";
    const std::vector<Case> cases = {
        {"{}", {}},
        {R"({"react_to_users":null,"reply_to_media":[]})", {}},
        // A misspelt filter, which would otherwise let the rule react to every sender
        {R"({"react_to_users":[{"leave_reactions":["a"]},{"user_filter":["@a:hs"],"leave_reactions":["a"]}]})",
         {react + "[1]['user_filter']"}},
        {R"({"react_to_users":[{"Users_Filter":["@a:hs"],"users_filter":null,"leave_reactions":["a"],"x":{}}]})",
         {react + "[0]['Users_Filter']", react + "[0].x"}},
        {R"({"reply_to_media":[{"message_template":[],"msgtype_filters":["m.image"],"users_filter":["@a:hs"]}]})",
         {reply + "[0]['msgtype_filters']"}},
        // A misspelt required key is named as well, beside the failure it causes
        {R"({"reply_to_media":[{"message_templates":[]}]})", {reply + "[0]['message_templates']"}},
        // The top level; the values under unknown keys are not looked into
        {R"({"replyToMedia":[{"x":1}],"react_to_user":[{"y":1}],"reply_to_media":[{"message_template":[]}]})",
         {"$['react_to_user']", "$.replyToMedia"}},
        // Template entries are not looked into: a key of their own has the entry refused, not ignored
        {R"({"reply_to_media":[{"message_template":["Hi ",{"fields":"body"}],
                                "html_message_template":[{"field":"body"},{"extracted_value":"media_id","x":1}]}]})",
         {}},
        // Keys that need escaping: a control character cannot end the line the path is shown in
        {R"({"it's\\":1,"react_to_users":[{"leave_reactions":["a"],"users\nfilter":[],"\u001b[2K":0}]})",
         {R"($['it\'s\\'])", react + R"([0]['\ESC[2K'])", react + R"([0]['users\nfilter'])"}},
        // Values that are free JSON, or not of the shape their reader expects, are not looked into
        {R"({"react_to_users":[{"leave_reactions":[{"k":1}],"users_filter":[{"x":1}],"rooms_filter":{"y":1}}]})", {}},
        {R"({"react_to_users":{"x":{"y":1}},"reply_to_media":[[{"z":1}],"t",{"message_template":{"w":1}}]})", {}},
        {R"([{"x":1}])", {}},
        {R"("react_to_users")", {}},
    };
    // Both the paths and their order have to match, as the vectors are compared element by
    // element.
    for (const Case& c : cases) EXPECT_EQ(unknownBotConfigKeys(json::parse(c.json)), c.paths) << c.json;
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(BotConfigTest, WritesEveryKeyInAscendingOrder) {
    // Unset members are written as null instead of being left out, so the output shows the full
    // set of keys. The reader takes null as unset, and the value survives the round trip.
    EXPECT_EQ(json::encode(encodeBotConfig(BotConfig{})), R"({"react_to_users":null,"reply_to_media":null})");
    EXPECT_EQ(json::encode(encodeBotConfig(BotConfig{std::vector<BotConfigReactToUsers>{}, std::vector<BotConfigReplyToMedia>{}})),
              R"({"react_to_users":[],"reply_to_media":[]})");
    // The one rule has a single template entry and no filters. Its HTML template is unset and
    // gives null; the rule written further down has an empty one and gives [].
    EXPECT_EQ(json::encode(encodeBotConfig(BotConfig{std::nullopt, std::vector<BotConfigReplyToMedia>{{
                  std::nullopt, std::nullopt, std::nullopt, {fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body)},
                  std::nullopt}}})),
              R"({"react_to_users":null,"reply_to_media":[{"html_message_template":null,"message_template":[{"field":"body"}],"msgtype_filter":null,"rooms_filter":null,"users_filter":null}]})");

    // Everything after the first colon of "@b:hs:8448" is the server, port included, and a room
    // without a server is written without a colon. The repeated "A" checks that the writer does
    // not remove duplicates.
    const BotConfigReactToUsers rule{NonEmpty<Mxid>{{mxid("b", "hs:8448"), mxid("a", "hs")}},
                                     NonEmpty<RoomId>{{serverless("x"), located("r", "hs")}},
                                     NonEmpty<std::string>{{"A", "q\"\\\n", "A"}}};
    // Only the keys are sorted; the elements of the lists keep the order of the value, so "@b"
    // stays ahead of "@a". The members are declared in another order than the keys are written,
    // users filter first, so the expected text cannot be read off the struct.
    EXPECT_EQ(json::encode(encodeBotConfigReactToUsers(rule)),
              R"({"leave_reactions":["A","q\"\\\n","A"],"rooms_filter":["!x","!r:hs"],"users_filter":["@b:hs:8448","@a:hs"]})");
    EXPECT_EQ(json::encode(encodeBotConfigReactToUsers(reactRule({"A", "B"}))),
              R"({"leave_reactions":["A","B"],"rooms_filter":null,"users_filter":null})");
    EXPECT_EQ(json::encode(encodeBotConfigReactToUsersList({})), "[]");
    EXPECT_EQ(json::encode(encodeBotConfigReactToUsersList({reactRule({"1"}), reactRule({"2"})})),
              R"([{"leave_reactions":["1"],"rooms_filter":null,"users_filter":null},)"
              R"({"leave_reactions":["2"],"rooms_filter":null,"users_filter":null}])");
    // An empty "message_template" is allowed, unlike an empty filter: the templates are plain
    // vectors, while the filters are NonEmpty and can be unset but not empty.
    EXPECT_EQ(json::encode(encodeBotConfigReplyToMedia({std::nullopt, std::nullopt,
                                                        NonEmpty<MediaMsgtype>{{MediaMsgtype_Audio, MediaMsgtype_File}},
                                                        {}, std::vector<Entry>{}})),
              R"({"html_message_template":[],"message_template":[],"msgtype_filter":["m.audio","m.file"],"rooms_filter":null,"users_filter":null})");
    EXPECT_EQ(json::encode(encodeBotConfigList({})), "[]");
}

TEST(BotConfigTest, TheExampleFileReadsWithEveryFieldAndWritesBackToItself) {
    // CORVANE_SOURCE_DIR has to expand to a string literal, since it is joined to the path by
    // placing the two side by side. The test fails if the example can no longer be read, so a
    // change of the format has to be carried over to it.
    const BotConfig c = parseBotConfig(json::parse(readTextFile(CORVANE_SOURCE_DIR "/docs/bot-config.example.json")));
    // These are assertions that end the test, not expectations that let it go on. The lines after
    // them dereference both optionals and take the front of each list, which is undefined for an
    // unset optional or an empty vector.
    ASSERT_TRUE(c.botConfigReactToUsers && c.botConfigReplyToMedia);
    ASSERT_FALSE(c.botConfigReactToUsers->empty());
    ASSERT_FALSE(c.botConfigReplyToMedia->empty());
    // Only the first rule of each list is examined. To keep the example complete, that rule has to
    // set each optional member; later rules may leave some out.
    const BotConfigReactToUsers& react = c.botConfigReactToUsers->front();
    EXPECT_TRUE(react.botConfigReactToUsersUsersFilter && react.botConfigReactToUsersRoomsFilter);
    const BotConfigReplyToMedia& reply = c.botConfigReplyToMedia->front();
    EXPECT_TRUE(reply.botConfigReplyToMediaUsersFilter && reply.botConfigReplyToMediaRoomsFilter &&
                reply.botConfigReplyToMediaMsgtypeFilter && reply.botConfigReplyToMediaHtmlMessageTemplate);
    // Every substitution appears in the example.
    for (const Entry& substitution : allDynamicSubstitutions())
        EXPECT_NE(std::find(reply.botConfigReplyToMediaMessageTemplate.begin(),
                            reply.botConfigReplyToMediaMessageTemplate.end(), substitution),
                  reply.botConfigReplyToMediaMessageTemplate.end())
            << show(substitution);

    // The result is not compared with the file's text, whose layout and order of keys may differ
    // from the writer's. Instead it is read again and compared as a value, and the last line
    // checks that writing a second time gives the same text.
    const std::string written = json::encode(encodeBotConfig(c));
    EXPECT_EQ(parseBotConfig(json::parse(written)), c);
    // Every key the example and the writer use is one that a reader knows.
    EXPECT_EQ(unknownBotConfigKeys(json::parse(readTextFile(CORVANE_SOURCE_DIR "/docs/bot-config.example.json"))),
              std::vector<std::string>{});
    // The written form can hold more keys than the example, because unset members appear as null,
    // so it is checked separately.
    EXPECT_EQ(unknownBotConfigKeys(json::parse(written)), std::vector<std::string>{});
    EXPECT_EQ(json::encode(encodeBotConfig(parseBotConfig(json::parse(written)))), written);
}

// ---------------------------------------------------------------------------------------------
// Renderings

TEST(BotConfigTest, RuleRenderings) {
    // The four bytes F0 9F 91 8D are UTF-8 for code point 1F44D, which is 128077 in decimal, and
    // the rendering shows that number. Characters beyond ASCII are escaped by code point, not byte
    // by byte.
    const BotConfigReactToUsers react{NonEmpty<Mxid>{{mxid("alice", "hs1")}}, std::nullopt,
                                      NonEmpty<std::string>{{"\xF0\x9F\x91\x8D", "ok"}}};
    // A NonEmpty is rendered as its first element, ":|" and a list of the rest, so a single
    // element ends in ":| []". It stands bare as the value of a member but gets parentheses as the
    // argument of Just, as the users filter shows.
    const std::string reactShown =
        R"(BotConfigReactToUsers {botConfigReactToUsersUsersFilter = Just (Mxid {mxidUsername = Username {unUsername = "alice"}, mxidHomeServer = HomeServer {unHomeServer = "hs1"}} :| []), botConfigReactToUsersRoomsFilter = Nothing, botConfigReactToUsersLeaveReactions = "\128077" :| ["ok"]})";
    const BotConfigReplyToMedia reply{std::nullopt, NonEmpty<RoomId>{{located("abc", "hs1"), serverless("xyz")}},
                                      NonEmpty<MediaMsgtype>{{MediaMsgtype_Image, MediaMsgtype_Video}},
                                      {text("Got "), fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body)},
                                      std::nullopt};
    // The two kinds of room differ in their constructor. The server of the located room is a
    // record in the place of an argument and so is put in parentheses, while the plain texts
    // beside it are not.
    const std::string replyShown =
        R"(BotConfigReplyToMedia {botConfigReplyToMediaUsersFilter = Nothing, botConfigReplyToMediaRoomsFilter = Just (LocatedRoomId "abc" (HomeServer {unHomeServer = "hs1"}) :| [ServerlessRoomId "xyz"]), botConfigReplyToMediaMsgtypeFilter = Just (MediaMsgtype_Image :| [MediaMsgtype_Video]), botConfigReplyToMediaMessageTemplate = [BotConfigReplyToMedia_MessageTemplateEntry_PlainString "Got ",BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field BotConfigReplyToMedia_DynamicFieldName_Body], botConfigReplyToMediaHtmlMessageTemplate = Nothing})";
    EXPECT_EQ(show(react), reactShown);
    // The record gets parentheses from the outside; its inner text stays the same at either
    // precedence.
    EXPECT_EQ(shownAt(11, react), "(" + reactShown + ")");
    EXPECT_EQ(show(reply), replyShown);
    EXPECT_EQ(shownAt(11, reply), "(" + replyShown + ")");

    // The "1" after code point 233 needs the separator \& to keep it out of the number, while the
    // "1" after the letter "a" needs none. The C++ literal is split at that place so that its hex
    // escape ends before the digit.
    EXPECT_EQ(show(reactRule({"a1\xC3\xA9" "1\t\\\""})),
              R"(BotConfigReactToUsers {botConfigReactToUsersUsersFilter = Nothing, botConfigReactToUsersRoomsFilter = Nothing, botConfigReactToUsersLeaveReactions = "a1\233\&1\t\\\"" :| []})");
    // The empty message template is a plain list and gives [], while the HTML template is optional
    // and gives Just [], which keeps it apart from the Nothing of an unset one.
    EXPECT_EQ(show(BotConfigReplyToMedia{std::nullopt, std::nullopt, std::nullopt, {}, std::vector<Entry>{}}),
              "BotConfigReplyToMedia {botConfigReplyToMediaUsersFilter = Nothing, botConfigReplyToMediaRoomsFilter = "
              "Nothing, botConfigReplyToMediaMsgtypeFilter = Nothing, botConfigReplyToMediaMessageTemplate = [], "
              "botConfigReplyToMediaHtmlMessageTemplate = Just []}");
    // Elements of a list are rendered without parentheses and joined by a comma with no space,
    // unlike the members of a record, which are separated by a comma and a space.
    EXPECT_EQ(show(std::vector<BotConfigReactToUsers>{reactRule({"1"}), reactRule({"2"})}),
              "[" + show(reactRule({"1"})) + "," + show(reactRule({"2"})) + "]");
}

TEST(BotConfigTest, ConfigurationRenderings) {
    struct Case {
        std::string json;
        std::string shown;
    };
    // The values come from JSON here, so each row covers the reader and the rendering together.
    // The emoji stands in the source as it is, which requires the file to be compiled as UTF-8 for
    // \128077 to come out.
    const std::vector<Case> cases = {
        {"{}", "BotConfig {botConfigReactToUsers = Nothing, botConfigReplyToMedia = Nothing}"},
        {R"({"react_to_users":[],"reply_to_media":[]})",
         "BotConfig {botConfigReactToUsers = Just [], botConfigReplyToMedia = Just []}"},
        {R"({"react_to_users":[{"users_filter":["@alice:server"],"leave_reactions":["👍"]}]})",
         R"(BotConfig {botConfigReactToUsers = Just [BotConfigReactToUsers {botConfigReactToUsersUsersFilter = Just (Mxid {mxidUsername = Username {unUsername = "alice"}, mxidHomeServer = HomeServer {unHomeServer = "server"}} :| []), botConfigReactToUsersRoomsFilter = Nothing, botConfigReactToUsersLeaveReactions = "\128077" :| []}], botConfigReplyToMedia = Nothing})"},
        {R"({"reply_to_media":[{"message_template":["Got ",{"field":"body"}]}]})",
         R"(BotConfig {botConfigReactToUsers = Nothing, botConfigReplyToMedia = Just [BotConfigReplyToMedia {botConfigReplyToMediaUsersFilter = Nothing, botConfigReplyToMediaRoomsFilter = Nothing, botConfigReplyToMediaMsgtypeFilter = Nothing, botConfigReplyToMediaMessageTemplate = [BotConfigReplyToMedia_MessageTemplateEntry_PlainString "Got ",BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field BotConfigReplyToMedia_DynamicFieldName_Body], botConfigReplyToMediaHtmlMessageTemplate = Nothing}]})"},
    };
    for (const Case& c : cases) {
        const BotConfig value = config(c.json);
        EXPECT_EQ(show(value), c.shown) << c.json;
        // Applying a constructor binds at 10, so the record still stands bare here and needs
        // parentheses only from 11 on, the precedence of an argument.
        EXPECT_EQ(shownAt(10, value), c.shown) << c.json;
        EXPECT_EQ(shownAt(11, value), "(" + c.shown + ")") << c.json;
    }
}

TEST(BotConfigTest, RenderingIsOneLineWhateverTheConfigurationHolds) {
    const std::string shown =
        show(config(R"({"react_to_users":[{"users_filter":["@a\nb:hs"],"leave_reactions":["x\r\ny\u0000"]}]})"));
    EXPECT_EQ(shown.find_first_of("\r\n"), std::string::npos) << shown;
    // The zero character has to come out as \NUL with the closing quote after it, which shows that
    // the text is not cut off at the zero as a C string would be.
    EXPECT_NE(shown.find(R"("x\r\ny\NUL")"), std::string::npos) << shown;
}

}  // namespace
}  // namespace corvane::bot
