#pragma once
// The base-10 exponent of a JSON number, exact at any size.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::json {

// An integer of any size. The grammar puts no bound on a number's exponent digits, so the reader
// cannot refuse a long one without failing a whole document for one field. Values that fit in 64
// bits, which is all that real documents hold, stay inline and cost nothing to copy or compare;
// only larger ones keep their decimal digits on the heap. The form is canonical (a value that fits
// is always held inline), so equal values are equal field by field.
class Exponent {
public:
    Exponent() = default;
    Exponent(std::int64_t value) : small_(value) {}  // implicit: every int64 is an exponent
    // The integer given by its sign and decimal digits (leading zeros allowed); zero is never
    // negative. Throws std::invalid_argument when digits is empty or holds anything but 0-9.
    static Exponent fromDecimal(bool negative, std::string_view digits);

    Exponent(const Exponent& other);
    Exponent(Exponent&&) noexcept = default;
    Exponent& operator=(const Exponent& other);
    Exponent& operator=(Exponent&&) noexcept = default;
    ~Exponent() = default;

    // The value when it fits in 64 bits; nullopt otherwise.
    std::optional<std::int64_t> toInt64() const {
        if (big_) return std::nullopt;
        return small_;
    }
    bool isNegative() const { return small_ < 0; }
    // The exact sum; never overflows.
    Exponent plus(std::int64_t delta) const;
    // Decimal digits, with "-" before a negative value.
    std::string text() const;
    void appendText(std::string& out) const;

    friend bool operator==(const Exponent& a, const Exponent& b);
    friend std::strong_ordering operator<=>(const Exponent& a, const Exponent& b);

private:
    // The value; while big_ is set only its sign counts, and it is -1 or 1.
    std::int64_t small_ = 0;
    // The magnitude's decimal digits, without leading zeros, for a value beyond 64 bits only.
    std::unique_ptr<const std::string> big_;
};

}  // namespace corvane::json
