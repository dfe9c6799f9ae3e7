// The JSON writer: compact text, object members in key order (the order Object keeps them in).

#include "Corvane/Json/Value.h"
#include "Corvane/Json/Walk.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::json {
namespace {

// Bytes that a JSON string written by the system carries as they are.
constexpr std::array<bool, 256> rawStringBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// The same for StringEscaping::Terminal, without DEL and 0xC2: the lead byte of the C1 controls,
// which only the byte after it shows to be one.
constexpr std::array<bool, 256> rawTerminalStringBytes = [] {
    std::array<bool, 256> table = rawStringBytes;
    table[0x7F] = false;
    table[0xC2] = false;
    return table;
}();

// The magnitude of a number in the generic form, without any sign.
void appendGenericMagnitude(std::string& out, const Number& number) {
    if (number.isZero()) {
        out += "0.0";
        return;
    }
    // Significant digits d1..dn and e with value = 0.d1..dn x 10^e.
    std::string_view digits = number.coefficient;
    std::size_t trailing = 0;
    while (trailing + 1 < digits.size() && digits[digits.size() - 1 - trailing] == '0') ++trailing;
    digits.remove_suffix(trailing);
    const std::int64_t shift = static_cast<std::int64_t>(trailing + digits.size());
    const std::optional<std::int64_t> e = number.exponent.plus(shift).toInt64();
    if (e == 0) {
        out += "0.";
        out += digits;
    } else if (e && *e > 0 && *e <= 7) {
        const auto whole = static_cast<std::size_t>(*e);
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, whole);
            out += '.';
            out += digits.substr(whole);
        }
    } else {
        out += digits[0];
        out += '.';
        if (digits.size() > 1)
            out += digits.substr(1);
        else
            out += '0';
        out += 'e';
        // Formed from the exponent as held, so it is exact at any size.
        number.exponent.plus(shift - 1).appendText(out);
    }
}

// Inlined into the loop of each escaping: a call for each escaped byte made text with many
// escapes about 5% slower to write.
[[gnu::always_inline]] inline void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

// A template, so that the standard escaping keeps its own loop with no test of the kind per byte.
template <StringEscaping escaping>
void encodeStringPartAs(std::string& out, std::string_view text) {
    constexpr const std::array<bool, 256>& raw =
        escaping == StringEscaping::Standard ? rawStringBytes : rawTerminalStringBytes;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && raw[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, p);
        if (p == end) break;
        auto c = static_cast<unsigned char>(*p++);
        if constexpr (escaping == StringEscaping::Terminal) {
            if (c == 0xC2) {
                // C2 80 to C2 9F is U+0080 to U+009F; C2 before any other byte (U+00A0 on) stays.
                const unsigned char next = p < end ? static_cast<unsigned char>(*p) : 0;
                if (next < 0x80 || next > 0x9F) {
                    out += static_cast<char>(c);
                    continue;
                }
                c = next;
                ++p;
            }
        }
        appendEscaped(out, c);
    }
}

template <StringEscaping escaping>
void encodeStringAs(std::string& out, std::string_view text) {
    out += '"';
    encodeStringPartAs<escaping>(out, text);
    out += '"';
}

template <StringEscaping escaping>
void encodeScalar(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Boolean: out += *value.asBool() ? "true" : "false"; break;
        case Kind::Number: encodeNumber(out, *value.asNumber()); break;
        case Kind::String: encodeStringAs<escaping>(out, *value.asString()); break;
        case Kind::Array:
        case Kind::Object: break;
    }
}

}  // namespace

void encodeString(std::string& out, std::string_view text) { encodeStringAs<StringEscaping::Standard>(out, text); }

std::size_t encodedStringPartSize(std::string_view text) {
    std::size_t size = text.size();
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (!rawStringBytes[b]) size += b == '"' || b == '\\' || b == '\n' || b == '\r' || b == '\t' ? 1 : 5;
    }
    return size;
}

void encodeStringPart(std::string& out, std::string_view text) {
    encodeStringPartAs<StringEscaping::Standard>(out, text);
}

void encodeNumber(std::string& out, const Number& number) {
    const std::optional<std::int64_t> exponent = number.exponent.toInt64();
    if (!exponent || *exponent < 0 || *exponent > 1024) {
        if (number.negative) out += '-';
        appendGenericMagnitude(out, number);
        return;
    }
    if (number.isZero()) {
        out += '0';
        return;
    }
    if (number.negative) out += '-';
    out += number.coefficient;
    out.append(static_cast<std::size_t>(*exponent), '0');
}

std::string numberGenericForm(const Number& number) {
    std::string out;
    if (number.negative) out += '-';
    appendGenericMagnitude(out, number);
    return out;
}

namespace {

template <StringEscaping escaping>
struct Writer {
    std::string& out;

    void scalar(const Value& value) { encodeScalar<escaping>(out, value); }
    void openArray() { out += '['; }
    void closeArray() { out += ']'; }
    void openObject() { out += '{'; }
    void closeObject() { out += '}'; }
    void openMember(const Member& member) {
        encodeStringAs<escaping>(out, member.key);
        out += ':';
    }
    void closeMember() {}
    void separator() { out += ','; }
};

template <StringEscaping escaping>
void encodeAs(std::string& out, const Value& value) {
    Writer<escaping> writer{out};
    walk(value, writer);
}

}  // namespace

void encode(std::string& out, const Value& value) { encodeAs<StringEscaping::Standard>(out, value); }

std::string encode(const Value& value) {
    std::string out;
    encode(out, value);
    return out;
}

std::string encode(const Value& value, StringEscaping escaping) {
    std::string out;
    if (escaping == StringEscaping::Standard)
        encodeAs<StringEscaping::Standard>(out, value);
    else
        encodeAs<StringEscaping::Terminal>(out, value);
    return out;
}

}  // namespace corvane::json
