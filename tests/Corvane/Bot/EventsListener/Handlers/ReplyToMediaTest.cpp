/*
 * Follows a media message from its URL to the queued reply: the media ID is parsed out of the URL,
 * each rule's filters are applied, and the rule's templates are filled from the message and that
 * ID. The parser, the rendering of the value types and the template filling are tested directly,
 * and the handler through the jobs it writes and the lines it logs. The handler tests also fix the
 * order of its checks: rules present, content is media, URL parses, and only then the filters of
 * each rule. Two further properties are covered: replies share one copy of the body, and values
 * are escaped in the HTML version only.
 */
#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"

#include "Corvane/Bot/BotTestSupport.h"
#include "Corvane/Show.h"

#include <gtest/gtest.h>

namespace corvane::bot {
namespace {

TEST(MxcMediaIdParserTest, TakesTheTextAfterTheLastPathGroup) {
    struct Case {
        std::string url;
        // Holds the expected ID when ok is true and the expected parser message otherwise.
        std::string mediaIdOrFailure;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"mxc://example.org/AbC", "AbC", true},
        {"mxc://example.org/", "", true},
        {"mxc://s/a/b", "b", true},
        {"mxc://s/a/", "", true},
        {"mxc://s//a", "/a", true},
        {"mxc://s/a//b", "/b", true},
        {"mxc://s/a/b/c/d", "d", true},
        {"mxc://h\xC3\xA9:8448/m\xC3\xA9?x=1#f%20", "m\xC3\xA9?x=1#f%20", true},
        {"mxc://s/ id ", " id ", true},
        {"mxc://s", "'/': not enough input", false},
        {"mxc:///a", "Failed reading: satisfy", false},
        {"mxc://", "not enough input", false},
        {"", "not enough input", false},
        {"mx", "not enough input", false},
        {"mxc:/", "not enough input", false},
        {"MXC://s/a", "string", false},
        {"https://s/a", "string", false},
        {" mxc://s/a", "string", false},
        {"mxc:x", "string", false},
    };
    for (const Case& c : cases) {
        const ParseResult<ExtractedMediaValues> result = mxcMediaIdParser(c.url);
        // Fatal because the next line reads either the value or the message depending on c.ok,
        // which is right only if the result agrees.
        ASSERT_EQ(result.ok(), c.ok) << c.url;
        EXPECT_EQ(c.ok ? result.value().extractedMediaId : result.message(), c.mediaIdOrFailure) << c.url;
    }
}

TEST(MediaEventDataTest, RendersAndComparesEveryField) {
    EXPECT_EQ(show(MediaEventData{"m.image", "cat.png", "mxc://s/a"}),
              R"(MediaEventData {msgtype = "m.image", body = "cat.png", url = "mxc://s/a"})");
    EXPECT_EQ(show(ExtractedMediaValues{""}), R"(ExtractedMediaValues {extractedMediaId = ""})");
    std::string nested;
    // Precedence 11 is that of a function argument in Haskell-style rendering, which is why the
    // record gains parentheses here and has none with plain show.
    showsPrec(nested, 11, ExtractedMediaValues{"a"});
    EXPECT_EQ(nested, R"((ExtractedMediaValues {extractedMediaId = "a"}))");
    EXPECT_NE((MediaEventData{"m.image", "b", "mxc://s/a"}), (MediaEventData{"m.image", "b", "mxc://s/b"}));
}


using jobs::BotJobSendMessage;
using testing::CapturedLog;
using testing::entriesOf;
using testing::messagesOf;
using testing::WrittenJobs;

constexpr std::string_view handlerModule = "Corvane.Bot.EventsListener.Handlers.ReplyToMedia";

const RoomId room = LocatedRoomId{"r", HomeServer{"hs"}};
const Mxid alice{Username{"alice"}, HomeServer{"hs"}};
const EventId event{"$ev"};

std::vector<BotConfigReplyToMedia> rules(std::string_view json) { return parseBotConfigReplyToMediaList(json::parse(json)); }

matrixapi::MRoomMessageClientEventContent content(std::string_view json) {
    return matrixapi::parseMRoomMessageClientEventContent(json::parse(json));
}

// The message most handler tests use; its URL yields the media ID AbC.
const auto image = content(R"({"msgtype":"m.image","body":"cat.png","url":"mxc://hs/AbC"})");

std::vector<BotConfigReplyToMedia_MessageTemplateEntry> entries(std::string_view json) {
    return parseMessageTemplateEntries(json::parse(json));
}

TEST(ReplyToMediaTest, StopsEarlyWithoutRulesForOtherContentAndForABadUrl) {
    const std::vector<BotConfigReplyToMedia> one = rules(R"([{"message_template": ["hi"]}])");
    struct Case {
        std::vector<BotConfigReplyToMedia> rules;
        matrixapi::MRoomMessageClientEventContent content;
        std::string line;
    };
    // The second row has rules missing and a bad URL, yet expects the line about missing rules, so
    // that check comes first. The URL is parsed only for media content, and a failure there is
    // logged as an ERROR with the parser's message in quotes.
    const std::vector<Case> cases = {
        {{}, image,
         "DEBUG There is no configuration entries for “reply to media” feature. No replies/messages will be posted for "
         "the event."},
        {{}, content(R"({"msgtype":"m.file","body":"f","url":"https://x/y"})"),
         "DEBUG There is no configuration entries for “reply to media” feature. No replies/messages will be posted for "
         "the event."},
        {one, content(R"({"msgtype":"m.text","body":"hello"})"),
         "DEBUG This event type is not a detected media file one. “Reply to media” handling is skipped for this event."},
        {one, content(R"({"msgtype":"m.location","body":"here"})"),
         "DEBUG This event type is not a detected media file one. “Reply to media” handling is skipped for this event."},
        {one, content(R"({"msgtype":"m.video","body":"v","url":"https://hs/AbC"})"),
         R"(ERROR Failed to extract “media_id” out from “url”: "string" (skipping the event for “reply to media” handling))"},
        {one, content(R"({"msgtype":"m.audio","body":"a","url":"mxc://hs"})"),
         R"(ERROR Failed to extract “media_id” out from “url”: "'/': not enough input" (skipping the event for “reply to media” handling))"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        WrittenJobs written;
        replyToMediaHandler(written.writer(), c.rules, room, alice, event, c.content);
        EXPECT_TRUE(written.jobs.empty()) << c.line;
        // Counts the entries of all modules, so it also shows that no filter has run: the rule
        // here has no filters, and each check would have logged a pass.
        EXPECT_EQ(entriesOf(log).size(), 1u) << c.line;
        EXPECT_EQ(messagesOf(log, handlerModule), std::vector<std::string>{c.line});
    }
}

TEST(ReplyToMediaTest, EachApplyingRuleQueuesOneReplyAfterItsFilters) {
    CapturedLog log;
    WrittenJobs written;
    // Only the second and fourth rules apply to the image from alice: the first fails on the user
    // and the third on the msgtype. The fourth has empty templates, which still means a reply,
    // with empty texts.
    const std::vector<BotConfigReplyToMedia> config = rules(R"([
        {"users_filter": ["@bob:hs"], "message_template": ["never"]},
        {"message_template": ["Got ", {"field": "msgtype"}, ": ", {"field": "body"}]},
        {"msgtype_filter": ["m.video"], "message_template": ["never"]},
        {"rooms_filter": ["!r:hs"], "message_template": [], "html_message_template": []}
    ])");
    replyToMediaHandler(written.writer(), config, room, alice, event, image);

    ASSERT_EQ(written.jobs.size(), 2u);
    const auto& first = std::get<BotJobSendMessage>(written.jobs[0]);
    const auto& second = std::get<BotJobSendMessage>(written.jobs[1]);
    // The transaction ID is copied from the job itself because the test cannot predict it, which
    // leaves the other fields to be compared; that the two IDs differ is checked separately.
    EXPECT_EQ(first, (BotJobSendMessage{first.botJobSendMessageTransactionId, room, event, std::nullopt, "Got m.image: cat.png"}));
    // An empty HTML template gives a present but empty HTML body, unlike the first reply, whose
    // rule has no such template and gives nullopt.
    EXPECT_EQ(second, (BotJobSendMessage{second.botJobSendMessageTransactionId, room, event, "", ""}));
    EXPECT_NE(first.botJobSendMessageTransactionId, second.botJobSendMessageTransactionId);

    const std::string filters = "DEBUG Corvane.Bot.EventsListener.Filters: ";
    const std::string handler = "DEBUG Corvane.Bot.EventsListener.Handlers.ReplyToMedia: ";
    const std::string mismatch = "Event mismatched filter (skipping this replying to media config entry): ";
    // Filters run in the order user, room, msgtype and stop at the first mismatch: the first rule
    // logs no pass at all, the third logs two before it fails.
    EXPECT_EQ(entriesOf(log),
              (std::vector<std::string>{
                  handler + "Going through “reply to media” configuration to see if this event is matching…",
                  handler + "Handling reply to media config entry: " + show(config[0]),
                  handler + mismatch +
                      std::get<FilterNotPassed>(filterByUser(config[0].botConfigReplyToMediaUsersFilter, alice))
                          .filterNotPassedText,
                  handler + "Handling reply to media config entry: " + show(config[1]),
                  filters + "There is no user filter (filter passed)",
                  filters + "There is no room filter (filter passed)",
                  filters + "There is no “msgtype” media filter (filter passed)",
                  handler + R"(Sending a reply message "Got m.image: cat.png" for event $ev in room !r:hs…)",
                  handler + "Handling reply to media config entry: " + show(config[2]),
                  filters + "There is no user filter (filter passed)",
                  filters + "There is no room filter (filter passed)",
                  handler + mismatch +
                      std::get<FilterNotPassed>(filterByMediaMsgtype(config[2].botConfigReplyToMediaMsgtypeFilter, image))
                          .filterNotPassedText,
                  handler + "Handling reply to media config entry: " + show(config[3]),
                  filters + "There is no user filter (filter passed)",
                  filters + "Room \"!r:hs\" is one of these: " + show(*config[3].botConfigReplyToMediaRoomsFilter) +
                      " (filter passed)",
                  filters + "There is no “msgtype” media filter (filter passed)",
                  handler + R"(Sending a reply message ""(html version: "") for event $ev in room !r:hs…)",
              }));
}

// A long body is copied once from the event, and every text of every reply to it refers to that
// copy: nothing is filled whole.
TEST(ReplyToMediaTest, TheRepliesOfAnEventShareOneCopyOfItsBody) {
    CapturedLog log;
    WrittenJobs written;
    // The length is what identifies the body among the pieces later, as no literal in the
    // templates comes near it. It has no character that HTML escaping would change, so the HTML
    // text can refer to the same copy.
    const std::string body(100000, 'b');
    const matrixapi::MRoomMessageClientEventContent longImage =
        content(R"({"msgtype":"m.image","body":")" + body + R"(","url":"mxc://hs/id"})");
    replyToMediaHandler(written.writer(), rules(R"([
        {"message_template": ["Got ", {"field": "body"}], "html_message_template": ["<b>", {"field": "body"}, "</b>"]},
        {"message_template": [{"field": "body"}, "!"]}
    ])"), room, alice, event, longImage);
    ASSERT_EQ(written.jobs.size(), 2u);
    std::vector<const char*> bodyPieces;
    const auto collect = [&](const MessageText& text) {
        text.forEachPiece([&](std::string_view piece) {
            // Keeps the address and not the text, since equal contents would not show sharing. The
            // jobs own the texts and outlive these pointers.
            if (piece.size() == body.size()) bodyPieces.push_back(piece.data());
        });
    };
    for (const jobs::BotJob& job : written.jobs) {
        const auto& reply = std::get<BotJobSendMessage>(job);
        collect(reply.botJobSendMessageBody);
        if (reply.botJobSendMessageHtmlBody) collect(*reply.botJobSendMessageHtmlBody);
    }
    // One piece comes from the plain text and one from the HTML text of the first reply, and one
    // from the plain text of the second.
    ASSERT_EQ(bodyPieces.size(), 3u);
    EXPECT_EQ(bodyPieces[1], bodyPieces[0]);
    EXPECT_EQ(bodyPieces[2], bodyPieces[0]);
    // The shared copy is not the event's own buffer, so the queued jobs do not point into the
    // event.
    EXPECT_NE(bodyPieces[0], std::get<matrixapi::MRoomMessageMImageMsgtypeClientEventContent>(longImage)
                                 .mRoomMessageMImageMsgtypeClientEventContentBody.data());
    EXPECT_EQ(std::get<BotJobSendMessage>(written.jobs[1]).botJobSendMessageBody.str(), body + "!");
}

TEST(ReplyToMediaTest, FillsTemplatesFromTheMessageAndItsMediaId) {
    // The separators keep empty values visible in the result. The angle brackets are literal
    // template text, which the HTML filling leaves as it is, so both versions can be compared with
    // the same string.
    const std::vector<BotConfigReplyToMedia_MessageTemplateEntry> all =
        entries(R"(["<", {"field": "msgtype"}, "|", {"field": "body"}, "|", {"field": "url"}, "|",
                    {"extracted_value": "media_id"}, ">"])");
    struct Case {
        matrixapi::MRoomMessageClientEventContent content;
        std::string filled;
    };
    const std::vector<Case> cases = {
        {image, "<m.image|cat.png|mxc://hs/AbC|AbC>"},
        {content(R"({"msgtype":"m.video","body":"v","url":"mxc://hs/a/b"})"), "<m.video|v|mxc://hs/a/b|b>"},
        {content(R"({"msgtype":"m.audio","body":"","url":"mxc://hs/"})"), "<m.audio||mxc://hs/|>"},
        {content(R"({"msgtype":"m.file","body":"f","url":"mxc://hs//x"})"), "<m.file|f|mxc://hs//x|/x>"},
    };
    for (const Case& c : cases) {
        // Dereferencing is valid because every row holds a media message; for a text message the
        // function returns nullopt, as checked at the end.
        const MediaEventData data = *mediaEventDataOf(c.content);
        const ExtractedMediaValues extracted = mxcMediaIdParser(data.url).value();
        EXPECT_EQ(fillMessageTemplate(all, data, extracted), c.filled);
        EXPECT_EQ(fillHtmlMessageTemplate(all, data, extracted), c.filled);
    }
    EXPECT_EQ(fillMessageTemplate({}, MediaEventData{}, ExtractedMediaValues{}), "");
    EXPECT_EQ(mediaEventDataOf(content(R"({"msgtype":"m.text","body":"t"})")), std::nullopt);
}

TEST(ReplyToMediaTest, ValuesPutIntoTheHtmlTemplateAreEscapedAndThePlainOnesAreNot) {
    CapturedLog log;
    WrittenJobs written;
    // The slash inside </b> counts as a path separator, so the parser takes hs/ and <b>id</ as
    // groups and the media ID is only b>.
    const auto hostile = content(
        R"({"msgtype":"m.image","body":"<img src=x onerror='alert(1)'> & \"co\"","url":"mxc://hs/<b>id</b>"})");
    const std::vector<BotConfigReplyToMedia> config = rules(R"([{
        "message_template": [{"field": "body"}, " ", {"extracted_value": "media_id"}],
        "html_message_template": ["<b>", {"field": "body"}, "</b> <a href=\"", {"field": "url"}, "\">",
                                  {"extracted_value": "media_id"}, "</a>"]}])");
    replyToMediaHandler(written.writer(), config, room, alice, event, hostile);
    ASSERT_EQ(written.jobs.size(), 1u);
    const auto& job = std::get<BotJobSendMessage>(written.jobs[0]);
    EXPECT_EQ(job.botJobSendMessageBody, R"(<img src=x onerror='alert(1)'> & "co" b>)");
    // Markup from the template stays markup, while each inserted value is escaped, including the
    // URL inside the quoted attribute, where a raw quote would end it early.
    EXPECT_EQ(job.botJobSendMessageHtmlBody,
              "<b>&lt;img src=x onerror=&#39;alert(1)&#39;&gt; &amp; &quot;co&quot;</b> "
              "<a href=\"mxc://hs/&lt;b&gt;id&lt;/b&gt;\">b&gt;</a>");
    // Five characters are replaced and the bytes of é pass through unchanged. The ampersands that
    // the replacements bring in are not escaped again, so < becomes &lt; and not &amp;lt;.
    EXPECT_EQ(escapeHtml("a&b<c>d\"e'f\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&#39;f\xC3\xA9");
}

}  // namespace
}  // namespace corvane::bot
