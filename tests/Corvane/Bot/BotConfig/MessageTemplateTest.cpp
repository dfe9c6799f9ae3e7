/*
 * Checks how message template entries, and the names they can hold, are read from JSON, written
 * back, compared and rendered as text. Tables pair an input with the expected result and a loop
 * runs them through the same call. Failures are caught through failureOf and compared as whole
 * strings, so the JSON path, the type name and the rendering of the refused value are fixed
 * together. The comparisons rest on the equality of entries, which has a test of its own.
 */
#include "Corvane/Bot/BotConfig/MessageTemplate.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "Corvane/Bot/ConfigValues.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::bot {
namespace {

using corvane::testing::failureOf;
using testing::fieldEntry;
using enum BotConfigReplyToMedia_DynamicFieldName;
using enum BotConfigReplyToMedia_DynamicExtractedValueName;
using Entry = BotConfigReplyToMedia_MessageTemplateEntry;

Entry text(std::string t) { return testing::textEntry(std::move(t)); }
Entry mediaId() { return testing::mediaIdEntry(); }

// The parenthesis opened here is closed by the caller, after the rendered value. The path "$" fits
// an entry read on its own; inside a template the index follows it, as in "$[1]".
const std::string entryFailure = "Error in $: Failed to parse BotConfigReplyToMedia_MessageTemplateEntry (unexpected value: ";

// The JSON shape alone decides the form. The string "msgtype" stays plain text although it is also
// a field name, and becomes a substitution only as the value of "field". An empty string is a
// valid entry.
TEST(MessageTemplateTest, EntriesReadFromStringsAndTheFourSubstitutionObjects) {
    struct Case {
        std::string json;
        Entry entry;
    };
    const std::vector<Case> cases = {
        {R"("")", text("")},
        {R"("body")", text("body")},
        {R"("msgtype")", text("msgtype")},
        {R"({"field":"msgtype"})", fieldEntry(BotConfigReplyToMedia_DynamicFieldName_MsgType)},
        {R"({"field":"body"})", fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body)},
        {" {\n  \"field\" : \"url\" } ", fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Url)},
        {R"({"extracted_value":"media_id"})", mediaId()},
    };
    for (const Case& c : cases) EXPECT_EQ(parseMessageTemplateEntry(json::parse(c.json)), c.entry) << c.json;
}

// Keys and names match by exact case, and each key takes only its own names: "media_id" is refused
// under "field", and "body" under "extracted_value". An object with both keys is refused instead
// of one of them winning.
TEST(MessageTemplateTest, AnythingElseNamesTheEntryTypeAndTheValue) {
    struct Case {
        std::string json;
        std::string shown;
    };
    // Values are shown after decoding, not as they were typed. Object keys come out sorted, so
    // "extracted_value" precedes "field" although the input has them the other way round. Numbers
    // are shown as floating point: 1e2 gives 100.0, 0.05 gives 5.0e-2, and a negative number gets
    // its own parentheses. The bytes C3 A9 are UTF-8 for code point 233, hence \233 in the last
    // row.
    const std::vector<Case> cases = {
        {R"({"field":"Body"})", R"(Object (fromList [("field",String "Body")]))"},
        {R"({"Field":"body"})", R"(Object (fromList [("Field",String "body")]))"},
        {R"({"field":"media_id"})", R"(Object (fromList [("field",String "media_id")]))"},
        {R"({"extracted_value":"body"})", R"(Object (fromList [("extracted_value",String "body")]))"},
        {R"({"field":"url","extracted_value":"media_id"})",
         R"(Object (fromList [("extracted_value",String "media_id"),("field",String "url")]))"},
        {R"({"field":["body"]})", R"(Object (fromList [("field",Array [String "body"])]))"},
        {"{}", "Object (fromList [])"},
        {"5", "Number 5.0"},
        {"-2", "Number (-2.0)"},
        {"0.05", "Number 5.0e-2"},
        {"1e2", "Number 100.0"},
        {"12345678", "Number 1.2345678e7"},
        {"true", "Bool True"},
        {"null", "Null"},
        {R"(["body"])", R"(Array [String "body"])"},
        {"{\"\xC3\xA9\\\"\":1}", R"(Object (fromList [("\233\"",Number 1.0)]))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { parseMessageTemplateEntry(json::parse(c.json)); }), entryFailure + c.shown + ")")
            << c.json;
}

TEST(MessageTemplateTest, TemplatesReadInOrderAndStopAtTheFirstBadEntry) {
    EXPECT_EQ(parseMessageTemplateEntries(json::parse("[]")), std::vector<Entry>{});
    EXPECT_EQ(parseMessageTemplateEntries(json::parse(R"(["body",{"field":"msgtype"},"url",{"field":"url"}])")),
              (std::vector<Entry>{text("body"), fieldEntry(BotConfigReplyToMedia_DynamicFieldName_MsgType), text("url"),
                                  fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Url)}));
    // The object at index 1 ends the reading, so the 7 at index 2, which would be refused as well,
    // is not mentioned.
    EXPECT_EQ(failureOf([] { parseMessageTemplateEntries(json::parse(R"(["body",{"extracted_value":"body"},7])")); }),
              "Error in $[1]: Failed to parse BotConfigReplyToMedia_MessageTemplateEntry (unexpected value: "
              R"(Object (fromList [("extracted_value",String "body")])))");
    // A template that is not an array fails before its content is considered, and the message
    // names the kind of JSON instead of the value. Even "body", a valid entry by itself, is no
    // template without the brackets.
    for (const auto& [json, kind] : std::vector<std::pair<std::string, std::string>>{
             {R"({"field":"body"})", "Object"}, {"null", "Null"}, {R"("body")", "String"}, {"true", "Boolean"}})
        EXPECT_EQ(failureOf([&] { parseMessageTemplateEntries(json::parse(json)); }),
                  "Error in $: parsing [] failed, expected Array, but encountered " + kind)
            << json;
}

TEST(MessageTemplateTest, EveryEntryWritesItsFormAndReadsBack) {
    // The expected JSON below fixes the order of this list: the three fields, then media_id. The
    // two texts added cover the empty string and characters that JSON has to escape.
    std::vector<Entry> entries = allDynamicSubstitutions();
    entries.push_back(text(""));
    entries.push_back(text("q\"\\\n\xC3\xA9"));
    // The encoder escapes the quote, the backslash and the newline but leaves the two UTF-8 bytes
    // of the last character as they are. The literal is split because a raw string would not turn
    // \xC3\xA9 into bytes.
    EXPECT_EQ(json::encode(encodeMessageTemplateEntries(entries)),
              R"([{"field":"msgtype"},{"field":"body"},{"field":"url"},{"extracted_value":"media_id"},"","q\"\\\n)"
              "\xC3\xA9\"]");
    // This round trip goes through the JSON value without making text of it, so it holds apart
    // from the text encoder.
    EXPECT_EQ(parseMessageTemplateEntries(encodeMessageTemplateEntries(entries)), entries);
    EXPECT_EQ(json::encode(encodeMessageTemplateEntries({})), "[]");
    EXPECT_EQ(allExtractedValueSubstitutions(), std::vector<Entry>{mediaId()});
}

TEST(MessageTemplateTest, EqualityComparesFormAndPayloadExactly) {
    EXPECT_NE(text("A"), text("a"));
    EXPECT_NE(fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body), fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Url));
    // The field Body and the text "body" share a word but not a form. If they were equal, a test
    // could not tell a substitution from literal text.
    EXPECT_NE(fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body), text("body"));
    EXPECT_EQ(mediaId(), mediaId());
}

TEST(MessageTemplateTest, Renderings) {
    const std::string plain = "BotConfigReplyToMedia_MessageTemplateEntry_PlainString ";
    struct Case {
        Entry entry;
        std::string shown;
    };
    // Two rows need the empty escape \& to stay unambiguous. Code point 233 followed by "1" would
    // otherwise read as \2331, and \SO followed by "H" as \SOH, a different control character. The
    // C++ literal "\xC3\xA9" "1" is split for a like reason, as the hex escape would take in the
    // 1.
    const std::vector<Case> cases = {
        {text("abc"), plain + R"("abc")"},
        {text(""), plain + R"("")"},
        {text("\xC3\xA9"), plain + R"("\233")"},
        {text("\xC3\xA9" "1"), plain + R"("\233\&1")"},
        {text("\n\t\\\""), plain + R"("\n\t\\\"")"},
        {text("\x0EH"), plain + R"("\SO\&H")"},
        {fieldEntry(BotConfigReplyToMedia_DynamicFieldName_MsgType),
         "BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field BotConfigReplyToMedia_DynamicFieldName_MsgType"},
        {mediaId(),
         "BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue "
         "BotConfigReplyToMedia_DynamicExtractedValueName_MediaId"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(c.entry), c.shown);
        std::string wrapped;
        // 11 is the precedence of a constructor's argument, where an entry needs parentheses; show
        // leaves them out.
        showsPrec(wrapped, 11, c.entry);
        EXPECT_EQ(wrapped, "(" + c.shown + ")");
    }
    EXPECT_EQ(show(std::vector<Entry>{text("Got"), fieldEntry(BotConfigReplyToMedia_DynamicFieldName_Body), text("!")}),
              "[" + plain + R"("Got",)" +
                  "BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field "
                  "BotConfigReplyToMedia_DynamicFieldName_Body," +
                  plain + R"("!"])");
    EXPECT_EQ(show(std::vector<Entry>{}), "[]");
}

TEST(MessageTemplateTest, NamesHaveTheirTextsAndReadOnlyTheirOwn) {
    EXPECT_EQ(json::encode(toJson(BotConfigReplyToMedia_DynamicFieldName_MsgType)), R"("msgtype")");
    EXPECT_EQ(json::encode(toJson(BotConfigReplyToMedia_DynamicFieldName_Body)), R"("body")");
    EXPECT_EQ(json::encode(toJson(BotConfigReplyToMedia_DynamicFieldName_Url)), R"("url")");
    EXPECT_EQ(json::encode(toJson(BotConfigReplyToMedia_DynamicExtractedValueName_MediaId)), R"("media_id")");
    // Starting from the first name, this covers the whole enumeration, including names added after
    // it.
    for (auto name : enumFrom(BotConfigReplyToMedia_DynamicFieldName_MsgType))
        EXPECT_EQ(parseDynamicFieldName(toJson(name)), name);
    EXPECT_EQ(parseDynamicExtractedValueName(json::Value("media_id")), BotConfigReplyToMedia_DynamicExtractedValueName_MediaId);

    const std::string fields = "Error in $: Failed to parse BotConfigReplyToMedia_DynamicFieldName (unexpected value: ";
    const std::string extracted =
        "Error in $: Failed to parse BotConfigReplyToMedia_DynamicExtractedValueName (unexpected value: ";
    EXPECT_EQ(failureOf([] { parseDynamicFieldName(json::Value("Body")); }), fields + R"(String "Body"))");
    // Names are not trimmed, so the leading space makes this an unknown name.
    EXPECT_EQ(failureOf([] { parseDynamicFieldName(json::Value(" body")); }), fields + R"(String " body"))");
    EXPECT_EQ(failureOf([] { parseDynamicFieldName(json::parse("1")); }), fields + "Number 1.0)");
    EXPECT_EQ(failureOf([] { parseDynamicFieldName(json::Value("media_id")); }), fields + R"(String "media_id"))");
    // The name readers take the bare string. The object around it belongs to the entry reader,
    // which would accept this same value.
    EXPECT_EQ(failureOf([] { parseDynamicFieldName(json::parse(R"({"field":"body"})")); }),
              fields + R"(Object (fromList [("field",String "body")])))");
    EXPECT_EQ(failureOf([] { parseDynamicExtractedValueName(json::Value()); }), extracted + "Null)");
    EXPECT_EQ(failureOf([] { parseDynamicExtractedValueName(json::Value(true)); }), extracted + "Bool True)");
    EXPECT_EQ(failureOf([] { parseDynamicExtractedValueName(json::Value("msgtype")); }), extracted + R"(String "msgtype"))");
}

TEST(MessageTemplateTest, NameEnumerations) {
    EXPECT_EQ(show(BotConfigReplyToMedia_DynamicFieldName_Url), "BotConfigReplyToMedia_DynamicFieldName_Url");
    EXPECT_EQ(succ(BotConfigReplyToMedia_DynamicFieldName_Body), BotConfigReplyToMedia_DynamicFieldName_Url);
    // Stepping past the last name fails instead of wrapping round to the first.
    EXPECT_EQ(failureOf([] { succ(BotConfigReplyToMedia_DynamicFieldName_Url); }),
              "succ{BotConfigReplyToMedia_DynamicFieldName}: tried to take `succ' of last tag in enumeration");
    EXPECT_EQ(failureOf([] { toEnum<BotConfigReplyToMedia_DynamicFieldName>(3); }),
              "toEnum{BotConfigReplyToMedia_DynamicFieldName}: tag (3) is outside of enumeration's range (0,2)");
    // With one name in the enumeration, it is the first tag and the last one, so pred has nothing
    // to return and the valid range is (0,0).
    EXPECT_EQ(failureOf([] { pred(BotConfigReplyToMedia_DynamicExtractedValueName_MediaId); }),
              "pred{BotConfigReplyToMedia_DynamicExtractedValueName}: tried to take `pred' of first tag in enumeration");
    EXPECT_EQ(failureOf([] { toEnum<BotConfigReplyToMedia_DynamicExtractedValueName>(-1); }),
              "toEnum{BotConfigReplyToMedia_DynamicExtractedValueName}: tag (-1) is outside of enumeration's range (0,0)");
}

}  // namespace
}  // namespace corvane::bot
