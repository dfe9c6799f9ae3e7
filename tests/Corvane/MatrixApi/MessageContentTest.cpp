/*
 * Covers the writing side of room messages: buildMRoomMessageContent assembles a content from
 * body, HTML, reply target and edit, and the encoders turn it into JSON. The central rule is that
 * an edit wins over a reply, which is enforced twice, once when building, where the loss is
 * reported in replyTargetDropped, and again when encoding a content that holds both. The remaining
 * tests fix the edit's own JSON, the show output and field-by-field equality.
 */
#include "Corvane/MatrixApi/MessageContent.h"

#include "Corvane/Show.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

// The body and HTML given here are the replacement texts; relatedTo is the event being replaced.
// The fallback body of the outer message is passed separately.
MessageEdit edit(std::string body, std::optional<std::string> html, std::string relatedTo) {
    return MessageEdit{MTextType{}, std::move(body), std::move(html), EventId{std::move(relatedTo)}};
}

TEST(MessageContentTest, BodiesAsSent) {
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> html;
        std::optional<EventId> replyTo;
        // The member shares its name with the helper function, but only inside the struct, so the
        // calls to edit(...) in the table still reach the function.
        std::optional<MessageEdit> edit;
        std::string json;
        // True only when both a reply target and an edit were given.
        bool replyTargetDropped;
    };
    const std::vector<Case> cases = {
        {"plain", "hi", std::nullopt, std::nullopt, std::nullopt, R"({"body":"hi","msgtype":"m.text"})", false},
        {"empty plain", "", std::nullopt, std::nullopt, std::nullopt, R"({"body":"","msgtype":"m.text"})", false},
        {"HTML and reply", "Got it", "<b>Got</b> it", EventId{"$ev1"}, std::nullopt,
         R"({"body":"Got it","format":"org.matrix.custom.html","formatted_body":"<b>Got</b> it",)"
         R"("m.relates_to":{"m.in_reply_to":{"event_id":"$ev1"}},"msgtype":"m.text"})",
         false},
        {"empty HTML", "x", "", std::nullopt, std::nullopt,
         R"({"body":"x","format":"org.matrix.custom.html","formatted_body":"","msgtype":"m.text"})", false},
        {"edit", "* new", std::nullopt, std::nullopt, edit("new", std::nullopt, "$old"),
         R"({"body":"* new","m.new_content":{"body":"new","msgtype":"m.text"},)"
         R"("m.relates_to":{"event_id":"$old","rel_type":"m.replace"},"msgtype":"m.text"})",
         false},
        // The fallback HTML stays at the top, the new HTML inside the new content only.
        {"edit with HTML", "* new", "* <i>old</i>", std::nullopt, edit("new", "<i>new</i>", "$old"),
         R"({"body":"* new","format":"org.matrix.custom.html","formatted_body":"* <i>old</i>",)"
         R"("m.new_content":{"body":"new","format":"org.matrix.custom.html","formatted_body":"<i>new</i>",)"
         R"("msgtype":"m.text"},"m.relates_to":{"event_id":"$old","rel_type":"m.replace"},"msgtype":"m.text"})",
         false},
        {"edit with new HTML only", "* new", std::nullopt, std::nullopt, edit("", "", "$old"),
         R"({"body":"* new","m.new_content":{"body":"","format":"org.matrix.custom.html","formatted_body":"",)"
         R"("msgtype":"m.text"},"m.relates_to":{"event_id":"$old","rel_type":"m.replace"},"msgtype":"m.text"})",
         false},
        // An edit is never turned into a reply: the reply target is dropped and reported.
        {"edit with a reply target", "* new", std::nullopt, EventId{"$ev1"}, edit("new", std::nullopt, "$old"),
         R"({"body":"* new","m.new_content":{"body":"new","msgtype":"m.text"},)"
         R"("m.relates_to":{"event_id":"$old","rel_type":"m.replace"},"msgtype":"m.text"})",
         true},
        {"escaped texts", "q\"b\\s/\b\x01\xF0\x9F\x91\x8D", std::nullopt, EventId{"$e\"v"}, std::nullopt,
         "{\"body\":\"q\\\"b\\\\s/\\u0008\\u0001\xF0\x9F\x91\x8D\",\"m.relates_to\":{\"m.in_reply_to\":"
         "{\"event_id\":\"$e\\\"v\"}},\"msgtype\":\"m.text\"}",
         false},
    };
    for (const Case& c : cases) {
        const BuiltMessageContent built = buildMRoomMessageContent(c.body, c.html, c.replyTo, c.edit);
        EXPECT_EQ(json::encode(encodeMRoomMessageContent(built.content)), c.json) << c.name;
        // The direct text encoder must give the same bytes as building a JSON value and encoding
        // that, so a change to one has to be made in the other.
        EXPECT_EQ(encodeMRoomMessageContentText(built.content), c.json) << c.name;
        EXPECT_EQ(built.replyTargetDropped, c.replyTargetDropped) << c.name;
        // The edit is stored unchanged, whether or not a reply target was dropped.
        EXPECT_EQ(built.content.mRoomMessageContentMessageEdit, c.edit) << c.name;
    }
}

TEST(MessageContentTest, AContentHoldingAnEditAndAReplyIsSentAsTheEdit) {
    const MessageEdit e = edit("new", std::nullopt, "$old");
    // Built member by member, because buildMRoomMessageContent would drop the reply target and the
    // encoder would not see the conflict.
    const MRoomMessageContent both{MTextType{}, "* new", std::nullopt, InReplyTo{EventId{"$ev1"}}, e};
    const MRoomMessageContent editOnly{MTextType{}, "* new", std::nullopt, std::nullopt, e};
    EXPECT_EQ(encodeMRoomMessageContent(both), encodeMRoomMessageContent(editOnly));
}

TEST(MessageContentTest, EditAlone) {
    // An edit on its own gives just the two members m.new_content and m.relates_to. These are the
    // same members that an edited message carries beside its body and msgtype.
    EXPECT_EQ(json::encode(encodeMessageEdit(edit("b", "h", "$x"))),
              R"({"m.new_content":{"body":"b","format":"org.matrix.custom.html","formatted_body":"h","msgtype":"m.text"},)"
              R"("m.relates_to":{"event_id":"$x","rel_type":"m.replace"}})");
    EXPECT_EQ(json::encode(encodeMessageEditList({})), "[]");
    const std::string one = json::encode(encodeMessageEdit(edit("b", std::nullopt, "$x")));
    // The list is compared with text put together from the single encoding, so it must add only
    // brackets and commas.
    EXPECT_EQ(json::encode(encodeMessageEditList({edit("b", std::nullopt, "$x"), edit("b", std::nullopt, "$x")})),
              "[" + one + "," + one + "]");
    // Each {} is an empty optional: no HTML, no reply target and no edit.
    const std::string content = json::encode(encodeMRoomMessageContent(buildMRoomMessageContent("a", {}, {}, {}).content));
    EXPECT_EQ(json::encode(encodeMRoomMessageContentList({buildMRoomMessageContent("a", {}, {}, {}).content})),
              "[" + content + "]");
}

TEST(MessageContentTest, Renderings) {
    const MRoomMessageContent reply = buildMRoomMessageContent("ok", std::nullopt, EventId{"$ev"}, std::nullopt).content;
    EXPECT_EQ(show(reply),
              R"(MRoomMessageContent {mRoomMessageContentMsgtype = MTextType, mRoomMessageContentBody = "ok", )"
              R"(mRoomMessageContentHtmlBody = Nothing, mRoomMessageContentMRelatesTo = Just (InReplyTo )"
              R"({inReplyToEventId = EventId {unEventId = "$ev"}}), mRoomMessageContentMessageEdit = Nothing})");
    // The body holds a quote and a backslash, which show must escape inside its quoted strings.
    const MRoomMessageContent edited =
        buildMRoomMessageContent("q\"\\", "<p>", std::nullopt, edit("n", std::nullopt, "$o")).content;
    EXPECT_EQ(show(edited),
              R"(MRoomMessageContent {mRoomMessageContentMsgtype = MTextType, mRoomMessageContentBody = "q\"\\", )"
              R"(mRoomMessageContentHtmlBody = Just "<p>", mRoomMessageContentMRelatesTo = Nothing, )"
              R"(mRoomMessageContentMessageEdit = Just (MessageEdit {messageEditMsgtype = MTextType, )"
              R"(messageEditNewContentBody = "n", messageEditNewContentHtmlBody = Nothing, )"
              R"(messageEditRelatedTo = EventId {unEventId = "$o"}})})");
    EXPECT_EQ(show(edit("n", "h", "$o")),
              R"(MessageEdit {messageEditMsgtype = MTextType, messageEditNewContentBody = "n", )"
              R"(messageEditNewContentHtmlBody = Just "h", messageEditRelatedTo = EventId {unEventId = "$o"}})");
    // A record is wrapped in parentheses from precedence 11 on and not at 10. That is also why the
    // nested InReplyTo and MessageEdit above stand in parentheses after Just.
    for (int prec : {10, 11}) {
        std::string out;
        showsPrec(out, prec, reply);
        EXPECT_EQ(out, prec == 11 ? "(" + show(reply) + ")" : show(reply));
    }
}

TEST(MessageContentTest, EqualityComparesEveryField) {
    // The base has both HTML and a reply target, so clearing or altering one of them is a real
    // change.
    const MRoomMessageContent base = buildMRoomMessageContent("b", "h", EventId{"$r"}, std::nullopt).content;
    // Each of the four copies differs from the base in one field only, so a comparison that
    // skipped that field would be caught. The msgtype is left out, as its type has just one value.
    std::vector<MRoomMessageContent> changed(4, base);
    changed[0].mRoomMessageContentBody = "B";
    changed[1].mRoomMessageContentHtmlBody = std::nullopt;
    changed[2].mRoomMessageContentMRelatesTo = InReplyTo{EventId{"$R"}};
    changed[3].mRoomMessageContentMessageEdit = edit("b", std::nullopt, "$r");
    for (const MRoomMessageContent& other : changed) EXPECT_NE(other, base) << show(other);
    // Differing only in the case of the HTML is enough to make two edits unequal.
    EXPECT_NE(edit("b", "h", "$r"), edit("b", "H", "$r"));
}

}  // namespace
}  // namespace corvane::matrixapi
