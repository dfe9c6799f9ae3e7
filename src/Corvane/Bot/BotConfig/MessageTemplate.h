#pragma once
// The reply templates of the "reply to media" rules (part of Corvane.Bot.BotConfig): the names a
// template can fill in from a received media message, and the template entries with their JSON
// forms, decoding and debug renderings.
//
// A template is a list of entries. A JSON string is literal text; the objects {"field": "body"}
// (or "msgtype", "url") and {"extracted_value": "media_id"} are substitutions, and any other value
// is refused. The reply-to-media handler walks the entries: literal text is copied, a field entry
// inserts the content field named by dynamicFieldNameText, the media ID entry inserts the media
// ID taken from the message's "mxc://" URL.

#include "Corvane/Enumeration.h"
#include "Corvane/Json/Value.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::bot {

// ---------------------------------------------------------------------------------------------
// Substitution names

// Content fields of the received media message, in this order.
enum class BotConfigReplyToMedia_DynamicFieldName {
    BotConfigReplyToMedia_DynamicFieldName_MsgType,  // "msgtype"
    BotConfigReplyToMedia_DynamicFieldName_Body,     // "body"
    BotConfigReplyToMedia_DynamicFieldName_Url,      // "url"
};

// Values taken from the received event rather than read from its content.
enum class BotConfigReplyToMedia_DynamicExtractedValueName {
    BotConfigReplyToMedia_DynamicExtractedValueName_MediaId,  // "media_id": the ID of the "mxc://" URL
};

constexpr EnumDescriptor enumDescriptor(BotConfigReplyToMedia_DynamicFieldName) {
    return {"BotConfigReplyToMedia_DynamicFieldName", 3};
}
constexpr EnumDescriptor enumDescriptor(BotConfigReplyToMedia_DynamicExtractedValueName) {
    return {"BotConfigReplyToMedia_DynamicExtractedValueName", 1};
}

// The name's text, which is both its JSON text and the content key it stands for:
// "msgtype", "body", "url"; "media_id".
std::string_view dynamicFieldNameText(BotConfigReplyToMedia_DynamicFieldName name);
std::string_view dynamicExtractedValueNameText(BotConfigReplyToMedia_DynamicExtractedValueName name);

// The JSON string of the name's text; never fails.
json::Value toJson(BotConfigReplyToMedia_DynamicFieldName name);
json::Value toJson(BotConfigReplyToMedia_DynamicExtractedValueName name);

// Exactly one of the names' JSON strings; anything else fails with "Failed to parse
// BotConfigReplyToMedia_DynamicFieldName (unexpected value: String \"Body\")" (likewise
// ..._DynamicExtractedValueName). Throws json::JsonDecodeError.
BotConfigReplyToMedia_DynamicFieldName parseDynamicFieldName(const json::Value& value);
BotConfigReplyToMedia_DynamicExtractedValueName parseDynamicExtractedValueName(const json::Value& value);

// The enumerator's name, e.g. "BotConfigReplyToMedia_DynamicFieldName_Body", never in parentheses.
void showsPrec(std::string& out, int prec, BotConfigReplyToMedia_DynamicFieldName name);
void showsPrec(std::string& out, int prec, BotConfigReplyToMedia_DynamicExtractedValueName name);

// ---------------------------------------------------------------------------------------------
// Template entries

// Literal text, copied into the reply unchanged (any text, the empty one included).
struct BotConfigReplyToMedia_MessageTemplateEntry_PlainString {
    std::string text;
    friend bool operator==(const BotConfigReplyToMedia_MessageTemplateEntry_PlainString&,
                           const BotConfigReplyToMedia_MessageTemplateEntry_PlainString&) = default;
};

// The named field of the received message's content.
struct BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field {
    BotConfigReplyToMedia_DynamicFieldName field;
    friend bool operator==(const BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field&,
                           const BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field&) = default;
};

// The named value extracted from the received event.
struct BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue {
    BotConfigReplyToMedia_DynamicExtractedValueName extractedValue;
    friend bool operator==(const BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue&,
                           const BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue&) =
        default;
};

// Equal when of the same form with equal payloads; texts compare byte for byte, so the text
// "body" never equals the body field.
using BotConfigReplyToMedia_MessageTemplateEntry =
    std::variant<BotConfigReplyToMedia_MessageTemplateEntry_PlainString,
                 BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field,
                 BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue>;

// Every substitution entry once: the field entries in name order, then the extracted-value
// entries (allExtractedValueSubstitutions). Built once; the order in which the entry reader
// tries them.
const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& allDynamicSubstitutions();
const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& allExtractedValueSubstitutions();

// A text entry as its JSON string, a field entry as {"field": "body"} (and so on), the media ID
// entry as {"extracted_value": "media_id"}; never fails.
json::Value toJson(const BotConfigReplyToMedia_MessageTemplateEntry& entry);
// A JSON array of the entries' forms in list order; [] for an empty template.
json::Value encodeMessageTemplateEntries(const std::vector<BotConfigReplyToMedia_MessageTemplateEntry>& entries);

// A JSON string reads as a text entry, whatever it says ("body" is text). Any other value must
// equal one of the substitutions' JSON forms as a whole (member order and white space do not
// matter; an object with a key of its own equals none); otherwise it fails with "Failed to parse BotConfigReplyToMedia_MessageTemplateEntry
// (unexpected value: <rendering>)". Throws json::JsonDecodeError.
BotConfigReplyToMedia_MessageTemplateEntry parseMessageTemplateEntry(const json::Value& value);
// An array of entries, in order; the first failing entry fails at its index. A value that is not
// an array fails with "parsing [] failed, expected Array, but encountered K".
std::vector<BotConfigReplyToMedia_MessageTemplateEntry> parseMessageTemplateEntries(const json::Value& value);

// "BotConfigReplyToMedia_MessageTemplateEntry_PlainString \"Got \"",
// "BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field BotConfigReplyToMedia_DynamicFieldName_Body",
// in parentheses at precedence 11 or more. A template shows as the list "[..,..]".
void showsPrec(std::string& out, int prec, const BotConfigReplyToMedia_MessageTemplateEntry& entry);

}  // namespace corvane::bot
