/*
 * Checks how room message contents are read, written, compared and shown. The choice reader picks
 * one of five records by the exact msgtype string, or keeps the whole object when none matches.
 * The record readers are also driven directly through a table, so that their failure texts can be
 * told apart from the choice's own. Writing goes the other way: the held alternative becomes a
 * plain object with sorted keys and no wrapper. The tests share no mutable state, so their order
 * does not matter.
 */
#include "Corvane/MatrixApi/ReceivedContent.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::matrixapi {
namespace {

using testing::failureOf;

MRoomMessageClientEventContent read(std::string_view text) {
    return parseMRoomMessageClientEventContent(json::parse(text));
}

// The text must parse to a JSON object, because the result of asObject is dereferenced unchecked.
// Returning by value copies the object out before the parsed temporary dies.
json::Object object(std::string_view text) { return *json::parse(text).asObject(); }

TEST(ReceivedContentTest, RecordsWriteTheirPlainObjectWithKeysAscending) {
    // The leading {} in each record fills the marker member: the written msgtype follows from the
    // record's type, not from a string passed in. An empty body is still written, and the text
    // record has no url key.
    EXPECT_EQ(json::encode(toJson(MRoomMessageMTextMsgtypeClientEventContent{{}, ""})),
              R"({"body":"","msgtype":"m.text"})");
    EXPECT_EQ(json::encode(toJson(MRoomMessageMImageMsgtypeClientEventContent{{}, "a \"cat\"", "mxc://h/x"})),
              R"({"body":"a \"cat\"","msgtype":"m.image","url":"mxc://h/x"})");
    EXPECT_EQ(json::encode(toJson(MRoomMessageMVideoMsgtypeClientEventContent{{}, "", ""})),
              R"({"body":"","msgtype":"m.video","url":""})");
    EXPECT_EQ(json::encode(toJson(MRoomMessageMAudioMsgtypeClientEventContent{{}, "b", "http://x"})),
              R"({"body":"b","msgtype":"m.audio","url":"http://x"})");
    EXPECT_EQ(json::encode(toJson(MRoomMessageMFileMsgtypeClientEventContent{{}, "b", "u"})),
              R"({"body":"b","msgtype":"m.file","url":"u"})");
}

TEST(ReceivedContentTest, TheChoiceWritesWhatItHoldsUntagged) {
    const std::vector<MRoomMessageClientEventContent> contents = {
        MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"},
        MRoomMessageMImageMsgtypeClientEventContent{{}, "b", "u"},
        // Kept as stored: not re-read as an image, members come out sorted.
        object(R"({"z":1,"msgtype":"m.image","a":[true,null]})"),
        json::Object{},
    };
    // Sorting touches object keys only: z, msgtype, a comes out as a, msgtype, z, while the inner
    // array and the list itself keep their order.
    EXPECT_EQ(json::encode(encodeMRoomMessageClientEventContentList(contents)),
              R"([{"body":"hi","msgtype":"m.text"},{"body":"b","msgtype":"m.image","url":"u"},)"
              R"({"a":[true,null],"msgtype":"m.image","z":1},{}])");
    EXPECT_EQ(json::encode(encodeMRoomMessageClientEventContentList({})), "[]");
}

TEST(ReceivedContentTest, ReadsEachKindByMsgtypeAndKeepsEverythingElseWhole) {
    EXPECT_EQ(read(R"({"msgtype":"m.text","body":"hi","format":"org.matrix.custom.html","formatted_body":"<b>"})"),
              MRoomMessageClientEventContent(MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"}));
    // An empty body is accepted, and the url is taken as a string without a check of its form.
    EXPECT_EQ(read(R"({"msgtype":"m.image","body":"","url":"not a url","m.relates_to":{}})"),
              MRoomMessageClientEventContent(MRoomMessageMImageMsgtypeClientEventContent{{}, "", "not a url"}));
    EXPECT_EQ(read(R"({"url":"u","Body":"x","body":"b","msgtype":"m.video","info":{"w":1}})"),
              MRoomMessageClientEventContent(MRoomMessageMVideoMsgtypeClientEventContent{{}, "b", "u"}));
    EXPECT_EQ(read(R"({"msgtype":"m.\u0061udio","body":"b","url":"u"})"),
              MRoomMessageClientEventContent(MRoomMessageMAudioMsgtypeClientEventContent{{}, "b", "u"}));
    EXPECT_EQ(read(R"({"msgtype":"m.file","body":"b","url":"u","tag":"x","contents":[]})"),
              MRoomMessageClientEventContent(MRoomMessageMFileMsgtypeClientEventContent{{}, "b", "u"}));

    // No row matches a known msgtype: it is absent, unknown, in other case, followed by a space,
    // or not a string. A msgtype of the wrong JSON type is thus no failure at this level, though
    // the record readers do refuse it.
    for (const std::string_view raw : {
             R"({})",
             R"({"body":"no msgtype"})",
             R"({"msgtype":"m.notice","body":"b"})",
             R"({"msgtype":"M.TEXT","body":"b"})",
             R"({"msgtype":"m.text ","body":"b"})",
             R"({"msgtype":1,"body":"b"})",
             R"({"msgtype":null})",
             R"({"msgtype":["m.text"]})",
             R"({"msgtype":{"m.text":true}})",
         }) {
        EXPECT_EQ(read(raw), MRoomMessageClientEventContent(object(raw))) << raw;
    }
}

TEST(ReceivedContentTest, AChosenKindThatDoesNotFitFailsWithItsOwnReaderAndNeverFallsBack) {
    struct Case {
        std::string input;
        std::string text;
    };
    const std::string image = "parsing Corvane.MatrixApi.MRoomMessageMImageMsgtypeClientEventContent"
                              "(MRoomMessageMImageMsgtypeClientEventContent) failed, ";
    // With m.image chosen and url missing, the result is a failure at $, not the raw object an
    // unknown msgtype would give. A member of the wrong type moves the path to that member, as in
    // $.body. Input that is no object fails before a record is chosen, so the message names the
    // choice.
    const std::vector<Case> cases = {
        {R"({"msgtype":"m.image","body":"b"})", "Error in $: " + image + "key \"url\" not found"},
        {R"({"msgtype":"m.text","body":5})", "Error in $.body: parsing Text failed, expected String, but encountered Number"},
        {R"({"msgtype":"m.audio","body":"b","url":null})",
         "Error in $.url: parsing Text failed, expected String, but encountered Null"},
        {"[]", "Error in $: expected MRoomMessageClientEventContent, but encountered Array"},
        {R"("m.text")", "Error in $: expected MRoomMessageClientEventContent, but encountered String"},
        {"null", "Error in $: expected MRoomMessageClientEventContent, but encountered Null"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf([&] { read(c.input); }), c.text) << c.input;
}

// The text record and the four media records, each read directly with its own names.
struct Reader {
    std::string typeName;
    std::string msgtype;
    // Reported in place of the msgtype string when the marker does not match: the text reader says
    // it expected MTextType, not m.text.
    std::string markerName;
    // False only for the text record, whose rows must not ask for a url.
    bool hasUrl;
    std::function<void(const json::Value&)> read;
};

std::vector<Reader> readers() {
    return {
        {"MRoomMessageMTextMsgtypeClientEventContent", "m.text", "MTextType", false,
         [](const json::Value& v) { parseMRoomMessageMTextMsgtypeClientEventContent(v); }},
        {"MRoomMessageMImageMsgtypeClientEventContent", "m.image", "MImageType", true,
         [](const json::Value& v) { parseMRoomMessageMImageMsgtypeClientEventContent(v); }},
        {"MRoomMessageMVideoMsgtypeClientEventContent", "m.video", "MVideoType", true,
         [](const json::Value& v) { parseMRoomMessageMVideoMsgtypeClientEventContent(v); }},
        {"MRoomMessageMAudioMsgtypeClientEventContent", "m.audio", "MAudioType", true,
         [](const json::Value& v) { parseMRoomMessageMAudioMsgtypeClientEventContent(v); }},
        {"MRoomMessageMFileMsgtypeClientEventContent", "m.file", "MFileType", true,
         [](const json::Value& v) { parseMRoomMessageMFileMsgtypeClientEventContent(v); }},
    };
}

// Members are read as msgtype, body, url, and reading stops at the first fault. For m.image,
// {"msgtype":"m.notice"} lacks body and url too, yet only the msgtype is reported.
TEST(ReceivedContentTest, RecordReadersReportTheFirstFaultInFieldOrderWithTheirOwnNames) {
    for (const Reader& reader : readers()) {
        const std::string prefix = "Error in $: parsing Corvane.MatrixApi." + reader.typeName + "(" +
                                   reader.typeName + ") failed, ";
        const std::string mt = "\"msgtype\":\"" + reader.msgtype + "\"";
        // Starts with a comma so that it can follow another member directly; being empty for the
        // text record, it leaves the row valid JSON either way.
        const std::string url = reader.hasUrl ? R"(,"url":"u")" : "";
        struct Case {
            std::string input;
            std::string text;
        };
        // Keys must match exactly and at the top level: Body does not count as body, nor does a
        // msgtype nested under contents. A missing key is reported at $, a wrong type at the key's
        // own path. The last row expects what failureOf returns when nothing fails, which proves
        // that the fragments build a readable record.
        std::vector<Case> cases = {
            {"[1]", prefix + "expected Object, but encountered Array"},
            {"true", prefix + "expected Object, but encountered Boolean"},
            {"{}", prefix + "key \"msgtype\" not found"},
            {R"({"tag":"x","contents":{)" + mt + R"(,"body":"b"}})", prefix + "key \"msgtype\" not found"},
            {R"({"msgtype":"m.notice"})", "Error in $.msgtype: expected " + reader.markerName + ", but encountered String"},
            {R"({"msgtype":null,"body":"b"})", "Error in $.msgtype: expected " + reader.markerName + ", but encountered Null"},
            {R"({"msgtype":")" + reader.msgtype + R"( ","body":"b"})",
             "Error in $.msgtype: expected " + reader.markerName + ", but encountered String"},
            {"{" + mt + "}", prefix + "key \"body\" not found"},
            {"{" + mt + R"(,"Body":"b")" + url + "}", prefix + "key \"body\" not found"},
            {"{" + mt + R"(,"body":null)" + "}", "Error in $.body: parsing Text failed, expected String, but encountered Null"},
            {"{" + mt + R"(,"body":["b"])" + "}",
             "Error in $.body: parsing Text failed, expected String, but encountered Array"},
            {"{" + mt + R"(,"body":"b")" + url + "}", "<no failure>"},
        };
        if (reader.hasUrl) {
            cases.push_back({"{" + mt + R"(,"body":"b"})", prefix + "key \"url\" not found"});
            cases.push_back({"{" + mt + R"(,"body":"b","url":7})",
                             "Error in $.url: parsing Text failed, expected String, but encountered Number"});
        }
        for (const Case& c : cases)
            EXPECT_EQ(failureOf([&] { reader.read(json::parse(c.input)); }), c.text) << reader.typeName << " " << c.input;
    }
}

TEST(ReceivedContentTest, EachMediaReaderRefusesTheOtherKinds) {
    const std::vector<Reader> all = readers();
    for (const Reader& reader : all)
        for (const Reader& other : all) {
            if (other.msgtype == reader.msgtype) continue;
            // Body and url are both supplied, so the msgtype is the only thing left to refuse.
            const std::string input = R"({"msgtype":")" + other.msgtype + R"(","body":"b","url":"u"})";
            EXPECT_EQ(failureOf([&] { reader.read(json::parse(input)); }),
                      "Error in $.msgtype: expected " + reader.markerName + ", but encountered String")
                << reader.typeName << " " << input;
        }
}

TEST(ReceivedContentTest, RenderingsShowMarkersByNameAndParenthesiseFromPrecedence11) {
    const MRoomMessageClientEventContent text = MRoomMessageMTextMsgtypeClientEventContent{{}, "hi"};
    EXPECT_EQ(show(text), "MRoomMessageClientEventContentMText (MRoomMessageMTextMsgtypeClientEventContent "
                          "{mRoomMessageMTextMsgtypeClientEventContentMsgtype = MTextType, "
                          "mRoomMessageMTextMsgtypeClientEventContentBody = \"hi\"})");

    // The bytes C3 A9 are UTF-8 for code point 233 and are shown as the single escape \233. The
    // control byte 7F comes out as \DEL.
    const MRoomMessageMFileMsgtypeClientEventContent file{{}, "r\xC3\xA9sum\xC3\xA9 \"1\"\n", "mxc://h/\x7F"};
    const std::string fileText = "MRoomMessageMFileMsgtypeClientEventContent "
                                 "{mRoomMessageMFileMsgtypeClientEventContentMsgtype = MFileType, "
                                 "mRoomMessageMFileMsgtypeClientEventContentBody = \"r\\233sum\\233 \\\"1\\\"\\n\", "
                                 "mRoomMessageMFileMsgtypeClientEventContentUrl = \"mxc://h/\\DEL\"}";
    std::string at10, at11;
    showsPrec(at10, 10, file);
    showsPrec(at11, 11, file);
    EXPECT_EQ(at10, fileText);
    EXPECT_EQ(at11, "(" + fileText + ")");

    // The two pairs of parentheses have two causes: the outer one comes from precedence 11, the
    // inner one from the record being the constructor's argument, so the inner one is there under
    // plain show too.
    std::string alternativeAt11;
    showsPrec(alternativeAt11, 11, MRoomMessageClientEventContent(file));
    EXPECT_EQ(alternativeAt11, "(MRoomMessageClientEventContentMFile (" + fileText + "))");

    EXPECT_EQ(show(MRoomMessageClientEventContent(MRoomMessageMImageMsgtypeClientEventContent{{}, "b", "u"})),
              "MRoomMessageClientEventContentMImage (MRoomMessageMImageMsgtypeClientEventContent "
              "{mRoomMessageMImageMsgtypeClientEventContentMsgtype = MImageType, "
              "mRoomMessageMImageMsgtypeClientEventContentBody = \"b\", "
              "mRoomMessageMImageMsgtypeClientEventContentUrl = \"u\"})");
    // A raw content is shown as a JSON value, and a negative number gets parentheses of its own:
    // -1.5 becomes Number (-1.5).
    EXPECT_EQ(show(MRoomMessageClientEventContent(object(R"({"msgtype":"x","n":-1.5})"))),
              R"(MRoomMessageClientEventContentOther (Object (fromList [("msgtype",String "x"),("n",Number (-1.5))])))");
    EXPECT_EQ(show(MRoomMessageClientEventContent(json::Object{})), "MRoomMessageClientEventContentOther (Object (fromList []))");
}

TEST(ReceivedContentTest, EqualityComparesAlternativeAndFields) {
    const MRoomMessageClientEventContent image = MRoomMessageMImageMsgtypeClientEventContent{{}, "b", "u"};
    EXPECT_EQ(image, MRoomMessageClientEventContent(MRoomMessageMImageMsgtypeClientEventContent{{}, "b", "u"}));
    EXPECT_NE(image, MRoomMessageClientEventContent(MRoomMessageMImageMsgtypeClientEventContent{{}, "b", "U"}));
    EXPECT_NE(image, MRoomMessageClientEventContent(MRoomMessageMVideoMsgtypeClientEventContent{{}, "b", "u"}));
    // This object has the same JSON as the image record would write, yet it is unequal: comparison
    // looks at the held alternative, not at the encoded text.
    EXPECT_NE(image, MRoomMessageClientEventContent(object(R"({"body":"b","msgtype":"m.image","url":"u"})")));
}

}  // namespace
}  // namespace corvane::matrixapi
