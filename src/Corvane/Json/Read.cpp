// The JSON reader: strict RFC 8259 over UTF-8, one pass over the text in place.
//
// Nesting is followed with an explicit stack rather than recursion, so no input can exhaust the
// call stack. Finished elements and members wait on two scratch stacks shared by all levels;
// closing a container moves its share into one vector of exactly the right size.

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::json {
namespace {

// Bytes that a string can hold as they are: not '"', not '\', not a control character, ASCII.
constexpr std::array<bool, 256> plainStringBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

constexpr char32_t replacementCharacter = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Reader {
public:
    explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
        frames_.reserve(16);
        elements_.reserve(32);
        members_.reserve(32);
    }

    Value run() {
        for (;;) {
            skipWhitespace();
            if (p_ == end_) fail(p_, "unexpected end of input");
            const char c = *p_;
            if (c == '{' || c == '[') {
                if (frames_.size() == maxDepth)
                    fail(p_, "nesting deeper than " + std::to_string(maxDepth) + " levels");
                const bool isObject = c == '{';
                frames_.push_back(Frame{isObject, isObject ? members_.size() : elements_.size()});
                ++p_;
                skipWhitespace();
                if (p_ < end_ && *p_ == (isObject ? '}' : ']')) {
                    ++p_;
                    closeContainer();
                } else {
                    if (isObject) readKeyAndColon();
                    continue;  // to the first element or member value
                }
            } else {
                readScalar(slot());
            }
            if (afterValue()) return std::move(result_);
        }
    }

private:
    struct Frame {
        bool isObject;
        std::size_t start;  // where this container's share of the scratch stack begins
    };

    [[noreturn]] void fail(const char* at, std::string_view fault) const {
        // Position only: the input may hold secrets, so no byte of it is quoted.
        std::size_t line = 1;
        std::size_t column = 1;
        for (const char* q = begin_; q < at; ++q) {
            const auto b = static_cast<unsigned char>(*q);
            if (b == '\n') {
                ++line;
                column = 1;
            } else if ((b & 0xC0) != 0x80) {
                ++column;
            }
        }
        std::string message = "Failed reading: ";
        message += fault;
        message += " at line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
                   std::to_string(at - begin_) + ")";
        throw JsonDecodeError(std::move(message));
    }

    void skipWhitespace() {
        while (p_ < end_) {
            const char c = *p_;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++p_;
        }
    }

    // Where the value that starts at p_ goes.
    Value& slot() {
        if (frames_.empty()) return result_;
        if (frames_.back().isObject) return members_.back().value;
        return elements_.emplace_back();
    }

    // After a complete value: separators and closing brackets. Returns true when the whole
    // text has been read; false when another value is due at p_.
    bool afterValue() {
        for (;;) {
            skipWhitespace();
            if (frames_.empty()) {
                if (p_ != end_) fail(p_, "unexpected data after the JSON value");
                return true;
            }
            if (p_ == end_) fail(p_, "unexpected end of input");
            const Frame& frame = frames_.back();
            const char c = *p_;
            if (c == ',') {
                ++p_;
                if (frame.isObject) {
                    skipWhitespace();
                    readKeyAndColon();
                }
                return false;
            }
            if (c == (frame.isObject ? '}' : ']')) {
                ++p_;
                closeContainer();
                continue;
            }
            fail(p_, frame.isObject ? "expected ',' or '}'" : "expected ',' or ']'");
        }
    }

    void closeContainer() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.isObject) {
            const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.start);
            std::vector<Member> members(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
            members_.erase(first, members_.end());
            slot().data.emplace<Object>(std::move(members));
        } else {
            const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.start);
            Array elements(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
            elements_.erase(first, elements_.end());
            slot().data.emplace<Array>(std::move(elements));
        }
    }

    void readKeyAndColon() {
        if (p_ == end_) fail(p_, "unexpected end of input");
        if (*p_ != '"') fail(p_, "expected a string key");
        ++p_;
        readString(members_.emplace_back().key);
        skipWhitespace();
        if (p_ == end_) fail(p_, "unexpected end of input");
        if (*p_ != ':') fail(p_, "expected ':'");
        ++p_;
    }

    void readScalar(Value& into) {
        switch (*p_) {
            case '"':
                ++p_;
                readString(into.data.emplace<std::string>());
                return;
            case 't':
                readLiteral("true");
                into.data = true;
                return;
            case 'f':
                readLiteral("false");
                into.data = false;
                return;
            case 'n':
                readLiteral("null");
                into.data = nullptr;
                return;
            default:
                if (*p_ == '-' || isDigit(*p_)) {
                    readNumber(into.data.emplace<Number>());
                    return;
                }
                fail(p_, "unexpected character");
        }
    }

    void readLiteral(std::string_view word) {
        const auto available = static_cast<std::size_t>(end_ - p_);
        if (available >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
            p_ += word.size();
            return;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (p_ + i == end_) fail(p_ + i, "unexpected end of input");
            if (p_[i] != word[i]) fail(p_ + i, "unexpected character");
        }
    }

    // p_ is just past the opening quote; leaves p_ just past the closing one.
    void readString(std::string& out) {
        const char* run = p_;
        for (;;) {
            skipPlainBytes();
            if (p_ == end_) fail(p_, "unexpected end of input");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return;
            }
            if (c >= 0x80) {
                skipUtf8Sequence();
            } else if (c == '\\') {
                out.append(run, p_);
                readEscape(out);
                run = p_;
            } else {
                fail(p_, "unescaped control character in string");
            }
        }
    }

    // Steps over bytes that a string holds as they are, sixteen or eight at a time while it can.
    void skipPlainBytes() {
        const char* p = p_;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end_ - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // As signed bytes, control characters and bytes of 0x80 and above are all below 0x20.
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                                 _mm_cmplt_epi8(chunk, space));
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0) {
                p_ = p + __builtin_ctz(static_cast<unsigned>(mask));
                return;
            }
            p += 16;
        }
#else
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highBits = 0x8080808080808080;
        const auto zeroBytes = [&](std::uint64_t v) { return (v - ones) & ~v & highBits; };
        while (end_ - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // The lowest flagged byte is always a true match: the borrows only run upwards.
            const std::uint64_t special = zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\')) |
                                          ((word - ones * 0x20) & ~word & highBits) | (word & highBits);
            if (special != 0) {
                p_ = p + __builtin_ctzll(special) / 8;
                return;
            }
            p += 8;
        }
#endif
        while (p < end_ && plainStringBytes[static_cast<unsigned char>(*p)]) ++p;
        p_ = p;
    }

    // Checks the multi-byte sequence at p_ (well-formed UTF-8: no overlong forms, no surrogates,
    // nothing above U+10FFFF) and steps over it.
    void skipUtf8Sequence() {
        const auto b0 = static_cast<unsigned char>(*p_);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            fail(p_, "invalid UTF-8");
        }
        if (static_cast<std::size_t>(end_ - p_) < length) fail(p_, "invalid UTF-8");
        const auto b1 = static_cast<unsigned char>(p_[1]);
        if (b1 < low || b1 > high) fail(p_, "invalid UTF-8");
        for (std::size_t i = 2; i < length; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if (b < 0x80 || b > 0xBF) fail(p_, "invalid UTF-8");
        }
        p_ += length;
    }

    // Four hexadecimal digits at q, or -1.
    long hex4(const char* q) const {
        if (end_ - q < 4) return -1;
        long value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(q[i]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // p_ is at the backslash.
    void readEscape(std::string& out) {
        const char* start = p_;
        ++p_;
        if (p_ == end_) fail(p_, "unexpected end of input");
        switch (*p_) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const long unit = hex4(p_ + 1);
                if (unit < 0) fail(start, "invalid escape sequence");
                p_ += 5;
                char32_t cp = static_cast<char32_t>(unit);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate counts only together with an escaped low one right after it.
                    const long low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? hex4(p_ + 2) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                        p_ += 6;
                    } else {
                        cp = replacementCharacter;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = replacementCharacter;
                }
                appendUtf8(out, cp);
                return;
            }
            default: fail(start, "invalid escape sequence");
        }
        ++p_;
    }

    void readNumber(Number& number) {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* intStart = p_;
        if (p_ == end_) fail(p_, "unexpected end of input");
        if (*p_ == '0') {
            ++p_;
            if (p_ < end_ && isDigit(*p_)) fail(intStart, "invalid number (leading zero)");
        } else if (isDigit(*p_)) {
            while (p_ < end_ && isDigit(*p_)) ++p_;
        } else {
            fail(p_, "invalid number");
        }
        const char* intEnd = p_;
        const char* fracStart = p_;
        const char* fracEnd = p_;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            fracStart = p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
            fracEnd = p_;
            if (fracStart == fracEnd) fail(p_, "invalid number");
        }
        const std::int64_t fractionDigits = fracEnd - fracStart;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            bool negativeExponent = false;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negativeExponent = *p_++ == '-';
            if (p_ == end_ || !isDigit(*p_)) fail(p_, "invalid number");
            const char* expStart = p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
            // Any number of digits: a number that no bounded field reads must not fail the document.
            const Exponent written = Exponent::fromDecimal(negativeExponent, std::string_view(expStart, p_));
            number.exponent = written.plus(-fractionDigits);
        } else {
            number.exponent = -fractionDigits;
        }

        if (fracStart == fracEnd) {
            number.coefficient.assign(intStart, intEnd);
        } else {
            // The integer digits and the fraction digits together, without leading zeros.
            std::string& digits = number.coefficient;
            digits.clear();
            if (!(intEnd - intStart == 1 && *intStart == '0')) digits.assign(intStart, intEnd);
            const char* frac = fracStart;
            if (digits.empty())
                while (frac < fracEnd && *frac == '0') ++frac;
            digits.append(frac, fracEnd);
            // push_back rather than assigning "0": g++ 12 at -O3 reports a false overlap
            // (-Wrestrict) inside std::string::assign here.
            if (digits.empty()) digits.push_back('0');
        }
        number.negative = negative && !number.isZero();
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::vector<Frame> frames_;
    std::vector<Value> elements_;
    std::vector<Member> members_;
    Value result_;
};

}  // namespace

Value parse(std::string_view text) { return Reader(text).run(); }

}  // namespace corvane::json
