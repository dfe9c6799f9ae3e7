#pragma once

#include "Corvane/Json/Exponent.h"
#include "Corvane/Json/Value.h"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::json {

// A number in its held form; braces would split a macro's arguments, so tests use this.
inline Number num(bool negative, std::string coefficient, Exponent exponent) {
    return Number{negative, std::move(coefficient), std::move(exponent)};
}

// An exponent given as decimal text, "-" first when negative: "99999999999999999999".
inline Exponent heldExponent(std::string_view text) {
    const bool negative = text.starts_with('-');
    return Exponent::fromDecimal(negative, text.substr(negative ? 1 : 0));
}

// The held form for failure messages: "-150e-2".
inline std::string heldText(const Number& number) {
    return (number.negative ? "-" : "") + number.coefficient + "e" + number.exponent.text();
}

// How the test framework prints these in failure messages.
inline void PrintTo(const Exponent& exponent, std::ostream* out) { *out << exponent.text(); }
inline void PrintTo(const Number& number, std::ostream* out) { *out << heldText(number); }

}  // namespace corvane::json
