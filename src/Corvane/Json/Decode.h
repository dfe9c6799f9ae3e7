#pragma once
// Decoding JSON values into the system's types: failures with a path, and the shared readers.

#include "Corvane/Json/Value.h"
#include "Corvane/NonEmpty.h"

#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvane::json {

using PathElement = std::variant<std::string, std::size_t>;  // object key or array index

// "$" followed by ".key", "['key']" or "[i]" per step down.
std::string renderPath(const std::vector<PathElement>& path);

// A decoding failure: a message and the path of the value that failed, outermost first.
// Its text is "Error in " + path + ": " + message.
class JsonDecodeError : public std::exception {
public:
    explicit JsonDecodeError(std::string message, std::vector<PathElement> path = {});
    const std::string& message() const { return message_; }
    const std::vector<PathElement>& path() const { return path_; }
    // Puts one step in front of the path, as the failure travels outwards.
    void prepend(PathElement element);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string message_;
    std::vector<PathElement> path_;
    std::string text_;
};

// "expected " + expected + ", but encountered " + kind name of the value.
std::string typeMismatch(std::string_view expected, const Value& value);
// "parsing " + name + " failed, " + message.
std::string parsingFailed(std::string_view name, std::string_view message);
// "key \"k\" not found".
std::string keyNotFound(std::string_view key);

[[noreturn]] void fail(std::string message);

// Runs a decoder for the member under key / the element at index, extending a failure's path.
template <class F>
decltype(auto) atKey(std::string_view key, F&& decode) {
    try {
        return std::forward<F>(decode)();
    } catch (JsonDecodeError& e) {
        e.prepend(std::string(key));
        throw;
    }
}

template <class F>
decltype(auto) atIndex(std::size_t index, F&& decode) {
    try {
        return std::forward<F>(decode)();
    } catch (JsonDecodeError& e) {
        e.prepend(index);
        throw;
    }
}

// Text: a string, else "parsing Text failed, expected String, but encountered K".
std::string decodeText(const Value& value);

// An object, members unchanged; else "parsing KeyMap failed, expected Object, but encountered K".
const Object& decodeObject(const Value& value);

// A whole number of any size, as a Number with exponent 0 whose coefficient holds every digit.
// Fails under "parsing Integer failed, " when the value is not a number, when its exponent as
// held exceeds 1024 (checked before the value is formed), or when it has a fractional part.
Number parseJsonInteger(const Value& value);

namespace detail {

// The elements of an array decoded in order, the first failure at its index; a value that is not
// an array fails with "parsing <name> failed, expected Array, but encountered K".
template <class F>
auto decodeElements(std::string_view name, const Value& value, F& decodeElement) {
    using T = std::decay_t<std::invoke_result_t<F&, const Value&>>;
    const Array* array = value.asArray();
    if (!array) fail(parsingFailed(name, typeMismatch("Array", value)));
    std::vector<T> out;
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i)
        out.push_back(atIndex(i, [&] { return decodeElement((*array)[i]); }));
    return out;
}

}  // namespace detail

// The first candidate, in order, whose JSON form encode(candidate) equals value (structural
// equality: object members in any order, numbers by value); nullptr when none does.
template <class Range, class Encode>
auto findByJsonEncoding(const Range& candidates, Encode&& encode, const Value& value)
    -> const std::decay_t<decltype(*std::begin(candidates))>* {
    for (const auto& candidate : candidates)
        if (encode(candidate) == value) return &candidate;
    return nullptr;
}

// "Failed to parse " + typeName + " (unexpected value: " + the rendering of value (Json/Show) + ")".
std::string unexpectedValue(std::string_view typeName, const Value& value);

// Decoding by encoding: a type whose values each have one fixed JSON form reads the candidate
// whose form equals value (findByJsonEncoding); when none does, fails with
// unexpectedValue(typeName, value) at the value's own path.
template <class Range, class Encode>
auto parseByJsonEncoding(const Range& candidates, Encode&& encode, std::string_view typeName, const Value& value)
    -> std::decay_t<decltype(*std::begin(candidates))> {
    if (const auto* found = findByJsonEncoding(candidates, encode, value)) return *found;
    fail(unexpectedValue(typeName, value));
}

// The elements of an array decoded in order; the first failure wins, at its index.
// A value that is not an array fails with "parsing [] failed, expected Array, but encountered K".
template <class F>
auto decodeList(const Value& value, F&& decodeElement) {
    return detail::decodeElements("[]", value, decodeElement);
}

// As decodeList, under the name "NonEmpty", and an empty array fails with
// "parsing NonEmpty failed, unexpected empty list".
template <class F>
auto decodeNonEmpty(const Value& value, F&& decodeElement) {
    auto elements = detail::decodeElements("NonEmpty", value, decodeElement);
    if (elements.empty()) fail(parsingFailed("NonEmpty", "unexpected empty list"));
    return NonEmpty<typename decltype(elements)::value_type>{std::move(elements)};
}

}  // namespace corvane::json
