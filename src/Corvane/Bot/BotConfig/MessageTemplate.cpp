/*
 * Turns reply-template entries into JSON and back, and renders them for debugging. Each name's
 * text is defined once, in the two text functions, and the JSON values, entry encodings and
 * readers are all built from it. Reading runs the encoder in reverse: a value is matched against
 * the encoded form of every candidate, so a form the encoder gives is also one the reader takes.
 * Candidate lists and encoded names are function-local statics, built on first use and then shared
 * by reference.
 */
#include "Corvane/Bot/BotConfig/MessageTemplate.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include <array>

namespace corvane::bot {
namespace {

using enum BotConfigReplyToMedia_DynamicFieldName;
using enum BotConfigReplyToMedia_DynamicExtractedValueName;
using Entry = BotConfigReplyToMedia_MessageTemplateEntry;
using PlainString = BotConfigReplyToMedia_MessageTemplateEntry_PlainString;
using FieldEntry = BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field;
using ExtractedValueEntry = BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue;

// The object keys of the two substitution forms; written as they stand (no naming rule).
constexpr std::string_view fieldKey = "field";
constexpr std::string_view extractedValueKey = "extracted_value";

constexpr std::string_view messageTemplateEntryTypeName = "BotConfigReplyToMedia_MessageTemplateEntry";
constexpr std::string_view dynamicFieldNameTypeName = "BotConfigReplyToMedia_DynamicFieldName";
constexpr std::string_view dynamicExtractedValueNameTypeName = "BotConfigReplyToMedia_DynamicExtractedValueName";

// The JSON strings of the names, built once and shared.
const json::Value& fieldNameJson(BotConfigReplyToMedia_DynamicFieldName name) {
    // The index comes from fromEnum, so the elements must stand in enumerator order: Body is 1 and
    // gives "body". A new enumerator needs an element here at its own position, and a larger array
    // size, or the lookup below reads past the end.
    static const std::array<json::Value, 3> values{
        json::Value(dynamicFieldNameText(BotConfigReplyToMedia_DynamicFieldName_MsgType)),
        json::Value(dynamicFieldNameText(BotConfigReplyToMedia_DynamicFieldName_Body)),
        json::Value(dynamicFieldNameText(BotConfigReplyToMedia_DynamicFieldName_Url))};
    return values[static_cast<std::size_t>(fromEnum(name))];
}

const json::Value& extractedValueNameJson(BotConfigReplyToMedia_DynamicExtractedValueName name) {
    // The static keeps the text of whichever name is passed first. That is right only while the
    // enumeration has a single name; a second one would need a table like the one in
    // fieldNameJson.
    static const json::Value value(dynamicExtractedValueNameText(name));
    return value;
}

json::Value oneMemberObject(std::string_view key, json::Value value) {
    // The key is copied into an owned string, so the object does not depend on the storage behind
    // the view.
    return json::Object({json::Member{std::string(key), std::move(value)}});
}

// The one form of the single extracted-value entry, built once.
const json::Value& mediaIdEntryJson() {
    static const json::Value value = oneMemberObject(
        extractedValueKey, extractedValueNameJson(BotConfigReplyToMedia_DynamicExtractedValueName_MediaId));
    return value;
}

template <class E>
std::vector<E> allValues() {
    // Starts at the lowest value and runs upward, which gives the candidate lists their order.
    return enumFrom(minBound<E>());
}

}  // namespace

std::string_view dynamicFieldNameText(BotConfigReplyToMedia_DynamicFieldName name) {
    switch (name) {
        case BotConfigReplyToMedia_DynamicFieldName_MsgType: return "msgtype";
        case BotConfigReplyToMedia_DynamicFieldName_Body: return "body";
        case BotConfigReplyToMedia_DynamicFieldName_Url: return "url";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so compilers can
    // warn when a new name lacks a case.
    return {};
}

std::string_view dynamicExtractedValueNameText(BotConfigReplyToMedia_DynamicExtractedValueName name) {
    switch (name) {
        case BotConfigReplyToMedia_DynamicExtractedValueName_MediaId: return "media_id";
    }
    return {};
}

json::Value toJson(BotConfigReplyToMedia_DynamicFieldName name) { return fieldNameJson(name); }
json::Value toJson(BotConfigReplyToMedia_DynamicExtractedValueName name) { return extractedValueNameJson(name); }

BotConfigReplyToMedia_DynamicFieldName parseDynamicFieldName(const json::Value& value) {
    static const auto candidates = allValues<BotConfigReplyToMedia_DynamicFieldName>();
    // Passes fieldNameJson rather than toJson: it is a single function, not an overload set, and
    // hands out the shared strings by reference.
    return json::parseByJsonEncoding(candidates, fieldNameJson, dynamicFieldNameTypeName, value);
}

BotConfigReplyToMedia_DynamicExtractedValueName parseDynamicExtractedValueName(const json::Value& value) {
    static const auto candidates = allValues<BotConfigReplyToMedia_DynamicExtractedValueName>();
    return json::parseByJsonEncoding(candidates, extractedValueNameJson, dynamicExtractedValueNameTypeName, value);
}

void showsPrec(std::string& out, int, BotConfigReplyToMedia_DynamicFieldName name) {
    switch (name) {
        case BotConfigReplyToMedia_DynamicFieldName_MsgType: out += "BotConfigReplyToMedia_DynamicFieldName_MsgType"; return;
        case BotConfigReplyToMedia_DynamicFieldName_Body: out += "BotConfigReplyToMedia_DynamicFieldName_Body"; return;
        case BotConfigReplyToMedia_DynamicFieldName_Url: out += "BotConfigReplyToMedia_DynamicFieldName_Url"; return;
    }
}

void showsPrec(std::string& out, int, BotConfigReplyToMedia_DynamicExtractedValueName name) {
    switch (name) {
        case BotConfigReplyToMedia_DynamicExtractedValueName_MediaId:
            out += "BotConfigReplyToMedia_DynamicExtractedValueName_MediaId";
            return;
    }
}

const std::vector<Entry>& allExtractedValueSubstitutions() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        for (auto name : allValues<BotConfigReplyToMedia_DynamicExtractedValueName>())
            out.emplace_back(ExtractedValueEntry{name});
        return out;
    }();
    return entries;
}

const std::vector<Entry>& allDynamicSubstitutions() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        for (auto name : allValues<BotConfigReplyToMedia_DynamicFieldName>()) out.emplace_back(FieldEntry{name});
        // Calling this inside the initialiser builds the extracted-value list first if needed. The
        // dependency must stay one-way, since a call back from there would re-enter a static still
        // being initialised. The result is msgtype, body, url, then media_id.
        const auto& extracted = allExtractedValueSubstitutions();
        out.insert(out.end(), extracted.begin(), extracted.end());
        return out;
    }();
    return entries;
}

json::Value toJson(const Entry& entry) {
    if (const auto* plain = std::get_if<PlainString>(&entry)) return json::Value(plain->text);
    if (const auto* field = std::get_if<FieldEntry>(&entry)) return oneMemberObject(fieldKey, fieldNameJson(field->field));
    // What remains is the extracted-value entry, and its name is not looked at because only the
    // media ID exists. With a second name both would encode alike, and the reader could not tell
    // them apart.
    return mediaIdEntryJson();
}

json::Value encodeMessageTemplateEntries(const std::vector<Entry>& entries) {
    return json::encodeList(entries, [](const Entry& entry) { return toJson(entry); });
}

Entry parseMessageTemplateEntry(const json::Value& value) {
    // Strings are settled before the candidates are tried, so "body" becomes literal text, while
    // {"field": "body"} goes on to the lookup and becomes the Body field entry.
    if (const std::string* text = value.asString()) return PlainString{*text};
    // The lambda picks the Entry overload of toJson, which could not be deduced from the bare
    // name.
    return json::parseByJsonEncoding(allDynamicSubstitutions(), [](const Entry& entry) { return toJson(entry); },
                                     messageTemplateEntryTypeName, value);
}

std::vector<Entry> parseMessageTemplateEntries(const json::Value& value) {
    return json::decodeList(value, parseMessageTemplateEntry);
}

// Passes prec on to showConstructor, since an entry is a constructor with an argument and may need
// parentheses, unlike the bare names above. In the last branch std::get throws if the variant
// holds some other form.
void showsPrec(std::string& out, int prec, const Entry& entry) {
    if (const auto* plain = std::get_if<PlainString>(&entry))
        showConstructor(out, prec, "BotConfigReplyToMedia_MessageTemplateEntry_PlainString", plain->text);
    else if (const auto* field = std::get_if<FieldEntry>(&entry))
        showConstructor(out, prec, "BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field", field->field);
    else
        showConstructor(out, prec, "BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue",
                        std::get<ExtractedValueEntry>(entry).extractedValue);
}

}  // namespace corvane::bot
