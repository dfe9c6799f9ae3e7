#pragma once

#include "Corvane/Json/Exponent.h"
#include "Corvane/Json/Value.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::json {

// A number in its held form; braces would split a macro's arguments, so tests use this.
inline Number num(bool negative, std::string coefficient, std::int64_t exponent) {
    return Number{negative, std::move(coefficient), exponent};
}

// An exponent given as decimal text, "-" first when negative: "99999999999999999999".
inline Exponent heldExponent(std::string_view text) {
    const bool negative = text.starts_with('-');
    return Exponent::fromDecimal(negative, text.substr(negative ? 1 : 0));
}

// How the test framework prints these in failure messages.
inline void PrintTo(const Exponent& exponent, std::ostream* out) { *out << exponent.text(); }

}  // namespace corvane::json
