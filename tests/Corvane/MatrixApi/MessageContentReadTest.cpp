/*
 * Tests reading a room message back from JSON, mostly against texts written by hand and partly
 * against the output of encodeMRoomMessageContent. Messages without an edit survive the round
 * trip, with or without HTML and a reply target. An edit does not, because the reader understands
 * only the reply form of m.relates_to.
 */
#include "Corvane/MatrixApi/MessageContentRead.h"

#include "Corvane/Json/Decode.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

using testing::failureOf;

// Builds the expected value with the edit always empty, as the successful reads here produce none.
// A reply target is wrapped only when given, so nullopt means no relation at all.
MRoomMessageContent content(std::string body, std::optional<std::string> html, std::optional<std::string> replyTo) {
    std::optional<InReplyTo> relation;
    if (replyTo) relation = InReplyTo{EventId{*replyTo}};
    return MRoomMessageContent{{}, std::move(body), std::move(html), std::move(relation), std::nullopt};
}

MRoomMessageContent read(std::string_view text) { return parseMRoomMessageContent(json::parse(text)); }

TEST(MessageContentReadTest, WhatTheWriterWritesReadsBackTheSame) {
    // Empty HTML is listed next to missing HTML because the two must stay distinct: "" has to come
    // back as an engaged optional and not as nullopt.
    for (const MRoomMessageContent& original : {
             content("", std::nullopt, std::nullopt),
             content("hi \"there\"\n", "<b>hi</b>", std::nullopt),
             content("hi", std::nullopt, "$ev"),
             content("hi", "", "$ev"),
         }) {
        const json::Value written = encodeMRoomMessageContent(original);
        EXPECT_EQ(parseMRoomMessageContent(written), original) << json::encode(written);
    }
}

TEST(MessageContentReadTest, OptionalKeysAndWhatIsIgnored) {
    // For the three optional keys, null means the same as leaving the key out.
    EXPECT_EQ(read(R"({"msgtype":"m.text","body":"b","format":null,"formatted_body":null,"m.relates_to":null})"),
              content("b", std::nullopt, std::nullopt));
    // The m.new_content member is ignored like an unknown key, so reading it does not yield an
    // edit.
    EXPECT_EQ(read(R"({"msgtype":"m.text","body":"b","m.new_content":{"body":"x"},"extra":1})"),
              content("b", std::nullopt, std::nullopt));
    EXPECT_EQ(read(R"({"msgtype":"m.text","body":"b","m.relates_to":{"m.in_reply_to":{"event_id":"$e"},"x":1}})"),
              content("b", std::nullopt, "$e"));
}

TEST(MessageContentReadTest, Failures) {
    const std::string whole = "Error in $: Failed to parse MRoomMessageContent from ";
    struct Case {
        std::string input;
        std::string text;
    };
    // Keys are checked in the order msgtype, body, format, formatted_body. HTML needs both of the
    // last two, with format exactly org.matrix.custom.html; either one alone, or a format in other
    // case, fails the message as a whole. Those failures print the entire value with its keys
    // sorted and numbers as decimals, so 1 appears as 1.0. Errors inside m.relates_to are reported
    // from $ and leave out the m.relates_to step: a numeric event_id gives $['event_id'].
    const std::vector<Case> cases = {
        {"[1]", whole + "Array [Number 1.0]"},
        {"null", whole + "Null"},
        {R"({"body":"b"})", "Error in $: key \"msgtype\" not found"},
        {"{}", "Error in $: key \"msgtype\" not found"},
        {R"({"msgtype":"m.notice","body":"b"})", "Error in $.msgtype: expected MTextType, but encountered String"},
        {R"({"msgtype":"m.text"})", "Error in $: key \"body\" not found"},
        {R"({"msgtype":"m.text","body":null})", "Error in $.body: parsing Text failed, expected String, but encountered Null"},
        {R"({"msgtype":"m.text","body":"b","format":1})",
         "Error in $.format: parsing Text failed, expected String, but encountered Number"},
        {R"({"msgtype":"m.text","body":"b","format":"org.matrix.custom.html","formatted_body":[]})",
         "Error in $['formatted_body']: parsing Text failed, expected String, but encountered Array"},
        {R"({"msgtype":"m.text","body":"b","format":"org.matrix.custom.html"})",
         whole + R"(Object (fromList [("body",String "b"),("format",String "org.matrix.custom.html"),("msgtype",String "m.text")]))"},
        {R"({"msgtype":"m.text","body":"b","formatted_body":"x"})",
         whole + R"(Object (fromList [("body",String "b"),("formatted_body",String "x"),("msgtype",String "m.text")]))"},
        {R"({"msgtype":"m.text","body":"b","format":null,"formatted_body":"x"})",
         whole + R"(Object (fromList [("body",String "b"),("format",Null),("formatted_body",String "x"),("msgtype",String "m.text")]))"},
        {R"({"msgtype":"m.text","body":"b","format":"ORG.matrix.custom.html","formatted_body":"x"})",
         whole + R"(Object (fromList [("body",String "b"),("format",String "ORG.matrix.custom.html"),("formatted_body",String "x"),("msgtype",String "m.text")]))"},
        {R"({"msgtype":"m.text","body":"b","m.relates_to":"$e"})",
         whole + R"(Object (fromList [("body",String "b"),("m.relates_to",String "$e"),("msgtype",String "m.text")]))"},
        {R"({"msgtype":"m.text","body":"b","m.relates_to":{}})", "Error in $: key \"m.in_reply_to\" not found"},
        {R"({"msgtype":"m.text","body":"b","m.relates_to":{"m.in_reply_to":null}})",
         "Error in $: parsing Corvane.MatrixApi.InReplyTo(InReplyTo) failed, expected Object, but encountered Null"},
        {R"({"msgtype":"m.text","body":"b","m.relates_to":{"m.in_reply_to":{"event_id":2}}})",
         "Error in $['event_id']: parsing Text failed, expected String, but encountered Number"},
    };
    // The lambda drops the result of read, since only the failure text matters.
    for (const Case& c : cases) EXPECT_EQ(failureOf([&] { read(c.input); }), c.text) << c.input;

    // An edit writes its replace relation, which has no reply to read back.
    MRoomMessageContent edited = content("* b", std::nullopt, std::nullopt);
    edited.mRoomMessageContentMessageEdit = MessageEdit{{}, "b", std::nullopt, EventId{"$old"}};
    // The encoder puts event_id and rel_type under m.relates_to, so the reader finds an object
    // there but no m.in_reply_to, and rejects it instead of returning a message without a
    // relation.
    EXPECT_EQ(failureOf([&] { parseMRoomMessageContent(encodeMRoomMessageContent(edited)); }),
              "Error in $: key \"m.in_reply_to\" not found");
}

}  // namespace
}  // namespace corvane::matrixapi
