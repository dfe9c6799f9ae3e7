#pragma once
// The JSON value model: numbers kept exactly as written, objects ordered by key bytes.
// corvane's own, as no packaged parser fits: the common ones refuse 1e400, turn long integers into
// doubles, and write \b and \f where the system writes \u0008 and \u000c.

#include "Corvane/Json/Exponent.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::json {

// A JSON number as written: the coefficient is every digit of the integer and fraction parts,
// the exponent is the written exponent minus the number of fraction digits, of any size. Nothing
// is normalised (1.50 holds 150 and -2), but equality compares values (1.50 == 1.5).
struct Number {
    bool negative = false;          // never true for a zero coefficient
    std::string coefficient = "0";  // decimal digits without leading zeros; "0" for zero
    Exponent exponent;

    static Number fromInt64(std::int64_t value);
    // An integer given by its sign and decimal digits (leading zeros allowed), exponent 0.
    // Throws std::invalid_argument when digits is empty or holds anything but 0-9.
    static Number fromDigits(bool negative, std::string_view digits);

    bool isZero() const { return coefficient == "0"; }
    // The value as a 64-bit integer when it is whole and fits; nullopt otherwise.
    std::optional<std::int64_t> toInt64() const;

    friend bool operator==(const Number& a, const Number& b);
};

enum class Kind { Null, Boolean, Number, String, Array, Object };

// "Null", "Boolean", "Number", "String", "Array" or "Object": the names failure texts use.
std::string_view kindName(Kind kind);

struct Value;
struct Member;
using Array = std::vector<Value>;

// Members sorted by key bytes, each key once.
class Object {
public:
    Object() = default;
    // Sorts the members; of two members with one key the first given wins.
    explicit Object(std::vector<Member> members);

    const Value* find(std::string_view key) const;
    // Inserts or replaces the member with this key.
    void set(std::string key, Value value);

    // Defined below Member, which must be complete for them.
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
};

struct Value {
    using Data = std::variant<std::nullptr_t, bool, Number, std::string, Array, Object>;
    Data data;

    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(Number n);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    // Copying, comparing and destroying walk nested containers without recursion, so deep
    // documents cannot exhaust the stack.
    Value(const Value& other);
    Value(Value&&) noexcept = default;
    Value& operator=(const Value& other);
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    const bool* asBool() const { return std::get_if<bool>(&data); }
    const Number* asNumber() const { return std::get_if<Number>(&data); }
    const std::string* asString() const { return std::get_if<std::string>(&data); }
    const Array* asArray() const { return std::get_if<Array>(&data); }
    const Object* asObject() const { return std::get_if<Object>(&data); }

    friend bool operator==(const Value& a, const Value& b);
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

inline Value::Value() : data(nullptr) {}
inline Value::Value(std::nullptr_t) : data(nullptr) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(Number n) : data(std::move(n)) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(std::string_view s) : data(std::string(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}

// The greatest nesting of arrays and objects that the reader accepts.
inline constexpr std::size_t maxDepth = 10000;

// Reads one JSON text (RFC 8259, UTF-8). Throws JsonDecodeError (empty path) on a syntax error;
// the message gives the position and the kind of fault and never quotes the input.
Value parse(std::string_view text);

// The elements of a list, each encoded by encodeElement, as one array in list order.
template <class T, class F>
Value encodeList(const std::vector<T>& elements, F&& encodeElement) {
    Array array;
    array.reserve(elements.size());
    for (const T& element : elements) array.push_back(encodeElement(element));
    return array;
}

// Compact JSON text, object keys ascending, strings escaped as the system writes them.
std::string encode(const Value& value);
void encode(std::string& out, const Value& value);
// Standard: as encodeString. Terminal: also DEL and the C1 controls U+0080 to U+009F (the bytes
// C2 80 to C2 9F) as \u007f to \u009f, for text printed on standard output, where a terminal
// could take them for controls (U+009B is an 8-bit CSI). The text reads as the same value.
enum class StringEscaping { Standard, Terminal };
// encode with every string, keys included, escaped as `escaping` says.
std::string encode(const Value& value, StringEscaping escaping);
// One JSON string: \" \\ \n \r \t, other bytes below 0x20 as \u00xx, everything else raw.
void encodeString(std::string& out, std::string_view text);
// The inside of encodeString, without the quotes: each byte is escaped on its own, so a string
// written in pieces is '"', each piece's inside, '"'. Its size is encodedStringPartSize.
void encodeStringPart(std::string& out, std::string_view text);
std::size_t encodedStringPartSize(std::string_view text);
// A number as the writer writes it: plain digits when its exponent is 0 to 1024, otherwise
// the generic decimal form (see numberGenericForm).
void encodeNumber(std::string& out, const Number& number);
// The value of a number written 0.d1..dn x 10^e: fixed "123.45" when 0 <= e <= 7, else
// "1.2345e2"; at least one digit after the point; "-" before a negative value.
std::string numberGenericForm(const Number& number);

}  // namespace corvane::json
