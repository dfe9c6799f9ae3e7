/*
 * Composes the texts of decoding failures and reads strings, objects and whole numbers out of a
 * JSON value. A reader that meets the wrong kind nests typeMismatch inside parsingFailed and
 * throws through fail, with an empty path. As the exception travels outwards, atKey and atIndex
 * each add their step with prepend, so the path grows from the innermost step to the outermost.
 */
#include "Corvane/Json/Decode.h"

#include "Corvane/Json/Show.h"
#include "Corvane/Show.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace corvane::json {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A key written after a dot: a letter, then letters and digits. The system's keys are ASCII, so
// only ASCII letters and digits are classified; any other key takes the bracket form.
bool isIdentifierKey(std::string_view key) {
    // The emptiness test must come first, since front() and begin() + 1 need a character; an empty
    // key is rendered as [''].
    return !key.empty() && isAsciiLetter(key.front()) &&
           std::all_of(key.begin() + 1, key.end(), [](char c) { return isAsciiLetter(c) || isAsciiDigit(c); });
}

std::string errorText(const std::string& message, const std::vector<PathElement>& path) {
    return "Error in " + renderPath(path) + ": " + message;
}

}  // namespace

std::string renderPath(const std::vector<PathElement>& path) {
    std::string out = "$";
    // The steps "items", 2, "a-b" give $.items[2]['a-b'].
    for (const PathElement& element : path) {
        if (const std::size_t* index = std::get_if<std::size_t>(&element)) {
            out += '[';
            out += std::to_string(*index);
            out += ']';
            continue;
        }
        const std::string& key = std::get<std::string>(element);
        if (isIdentifierKey(key)) {
            out += '.';
            out += key;
            continue;
        }
        out += "['";
        for (char c : key) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += "']";
    }
    return out;
}

// text_ is built from the members, not from the parameters, which have been moved from by then;
// this relies on message_ and path_ being declared before text_.
JsonDecodeError::JsonDecodeError(std::string message, std::vector<PathElement> path)
    : message_(std::move(message)), path_(std::move(path)), text_(errorText(message_, path_)) {}

void JsonDecodeError::prepend(PathElement element) {
    path_.insert(path_.begin(), std::move(element));
    // what() hands out a pointer into text_, so the text is rebuilt with every step, and a pointer
    // taken before the call must not be used afterwards.
    text_ = errorText(message_, path_);
}

std::string typeMismatch(std::string_view expected, const Value& value) {
    std::string out = "expected ";
    out += expected;
    out += ", but encountered ";
    out += kindName(value.kind());
    return out;
}

std::string parsingFailed(std::string_view name, std::string_view message) {
    std::string out = "parsing ";
    out += name;
    out += " failed, ";
    out += message;
    return out;
}

std::string keyNotFound(std::string_view key) {
    std::string out = "key ";
    showTextLiteral(out, key);
    out += " not found";
    return out;
}

std::string unexpectedValue(std::string_view typeName, const Value& value) {
    std::string out = "Failed to parse ";
    out += typeName;
    out += " (unexpected value: ";
    showsPrec(out, 0, value);
    out += ')';
    return out;
}

void fail(std::string message) { throw JsonDecodeError(std::move(message)); }

std::string decodeText(const Value& value) {
    const std::string* text = value.asString();
    if (!text) fail(parsingFailed("Text", typeMismatch("String", value)));
    return *text;
}

// The result refers into value and is usable only while value lives unchanged.
const Object& decodeObject(const Value& value) {
    const Object* object = value.asObject();
    if (!object) fail(parsingFailed("KeyMap", typeMismatch("Object", value)));
    return *object;
}

Number parseJsonInteger(const Value& value) {
    const Number* number = value.asNumber();
    if (!number) fail(parsingFailed("Integer", typeMismatch("Number", value)));
    // The bound comes before anything is built, so a short text cannot ask for a huge integer.
    if (number->exponent > 1024)
        fail(parsingFailed("Integer", "found a number with exponent " + number->exponent.text() +
                                          ", but it must not be greater than 1024"));
    // Zero leaves before the fraction test, so 0.00 reads as 0 although its exponent is -2; 0e2000
    // has already failed above.
    if (number->isZero()) return Number{};
    std::string_view digits = number->coefficient;
    // Below the 64-bit range (nullopt) no count of trailing zeros can make the number whole.
    std::optional<std::int64_t> exponent = number->exponent.toInt64();
    // Moves trailing zeros into the exponent: 1200 with exponent -2 becomes 12 with 0 and passes,
    // while 1250 with -2 stops at 125 with -1 and fails below. Only the view shrinks, not the
    // value's own digits.
    while (exponent && *exponent < 0 && digits.size() > 1 && digits.back() == '0') {
        digits.remove_suffix(1);
        ++*exponent;
    }
    if (!exponent || *exponent < 0)
        fail(parsingFailed("Integer", "unexpected floating number " + numberGenericForm(*number)));
    Number integer;
    integer.negative = number->negative;
    // The exponent now lies between 0 and 1024, so the casts are exact and the padding is bounded:
    // 12 with exponent 3 becomes 12000.
    integer.coefficient.reserve(digits.size() + static_cast<std::size_t>(*exponent));
    integer.coefficient.assign(digits);
    integer.coefficient.append(static_cast<std::size_t>(*exponent), '0');
    return integer;
}

}  // namespace corvane::json
