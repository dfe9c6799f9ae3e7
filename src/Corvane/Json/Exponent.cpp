/*
 * Does exact arithmetic and ordering on integers that are held as an int64 while they fit and as
 * decimal digits beyond that. Sums are tried in 64 bits first and fall back to digit-by-digit work
 * on strings. Those results return through fromDecimal, which strips leading zeros and chooses the
 * form, and equality and ordering depend on that choice being canonical.
 */
#include "Corvane/Json/Exponent.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvane::json {
namespace {

std::uint64_t magnitudeOf(std::int64_t value) {
    // Through the unsigned type, so the smallest int64 needs no special case.
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Magnitudes below are decimal digits without leading zeros ("0" for zero).

std::strong_ordering compareMagnitudes(std::string_view a, std::string_view b) {
    // Without leading zeros the longer number is the larger, as 100 over 99; at equal length, text
    // order is numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::string addMagnitudes(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    // One place more than the longer operand takes the last carry: 95 + 7 gives 102, but 95 + 3
    // gives 098, whose zero fromDecimal strips.
    std::string sum(a.size() + 1, '0');
    int carry = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        int digit = a[a.size() - 1 - i] - '0' + carry;
        if (i < b.size()) digit += b[b.size() - 1 - i] - '0';
        carry = digit / 10;
        sum[sum.size() - 1 - i] = static_cast<char>('0' + digit % 10);
    }
    sum[0] = static_cast<char>('0' + carry);
    return sum;
}

// a - b for a >= b.
std::string subtractMagnitudes(std::string_view a, std::string_view b) {
    std::string difference(a);
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // For 100 - 1 the two low places each go to -1, borrow and become 9, which gives 099.
        int digit = a[a.size() - 1 - i] - '0' - borrow;
        if (i < b.size()) digit -= b[b.size() - 1 - i] - '0';
        borrow = digit < 0 ? 1 : 0;
        difference[a.size() - 1 - i] = static_cast<char>('0' + digit + 10 * borrow);
    }
    return difference;
}

}  // namespace

Exponent Exponent::fromDecimal(bool negative, std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("Exponent::fromDecimal needs decimal digits");
    // For all zeros the search finds nothing and the minimum clamps to the whole length; the empty
    // rest then yields 0, whatever the sign.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    // Nineteen digits always fit in the unsigned type.
    if (digits.size() <= 19) {
        std::uint64_t magnitude = 0;
        for (char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // The negative side reaches one further: 9223372036854775808 fits inline only with a minus
        // sign.
        const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        if (magnitude <= limit)
            return Exponent(static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude));
    }
    Exponent big;
    big.small_ = negative ? -1 : 1;
    big.big_ = std::make_unique<const std::string>(digits);
    return big;
}

Exponent::Exponent(const Exponent& other)
    : small_(other.small_), big_(other.big_ ? std::make_unique<const std::string>(*other.big_) : nullptr) {}

Exponent& Exponent::operator=(const Exponent& other) {
    // The copy is complete before anything here changes, so a failed allocation leaves this value
    // as it was; the temporary selects the move assignment.
    if (this != &other) *this = Exponent(other);
    return *this;
}

Exponent Exponent::plus(std::int64_t delta) const {
    std::int64_t sum = 0;
    // With big_ set, small_ is only a sign and must not enter the sum.
    if (!big_ && !__builtin_add_overflow(small_, delta, &sum)) return Exponent(sum);
    const std::string self = big_ ? *big_ : std::to_string(magnitudeOf(small_));
    const std::string other = std::to_string(magnitudeOf(delta));
    const bool deltaNegative = delta < 0;
    if (isNegative() == deltaNegative) return fromDecimal(deltaNegative, addMagnitudes(self, other));
    // With opposite signs the smaller magnitude is taken from the larger, whose sign wins:
    // 9223372036854775808 plus -1 gives 9223372036854775807, which is inline again.
    if (compareMagnitudes(self, other) >= 0) return fromDecimal(isNegative(), subtractMagnitudes(self, other));
    return fromDecimal(deltaNegative, subtractMagnitudes(other, self));
}

void Exponent::appendText(std::string& out) const {
    if (!big_) {
        out += std::to_string(small_);
        return;
    }
    if (isNegative()) out += '-';
    out += *big_;
}

std::string Exponent::text() const {
    std::string out;
    appendText(out);
    return out;
}

bool operator==(const Exponent& a, const Exponent& b) {
    if (a.small_ != b.small_) return false;
    // An inline 1 and a big positive value both have small_ 1, so the forms must be compared too.
    if (!a.big_ || !b.big_) return !a.big_ && !b.big_;
    return *a.big_ == *b.big_;
}

std::strong_ordering operator<=>(const Exponent& a, const Exponent& b) {
    if (!a.big_ && !b.big_) return a.small_ <=> b.small_;
    const bool negative = a.isNegative();
    if (negative != b.isNegative()) return negative ? std::strong_ordering::less : std::strong_ordering::greater;
    // On one side of zero, a big value lies beyond every value that fits.
    const std::strong_ordering byMagnitude = !a.big_   ? std::strong_ordering::less
                                             : !b.big_ ? std::strong_ordering::greater
                                                       : compareMagnitudes(*a.big_, *b.big_);
    // Comparing 0 with the ordering reverses it, since among negative values the larger magnitude
    // is the lesser.
    return negative ? 0 <=> byMagnitude : byMagnitude;
}

}  // namespace corvane::json
