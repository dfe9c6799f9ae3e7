#pragma once

#include "Corvane/Json/Value.h"

#include <cstdint>
#include <string>
#include <utility>

namespace corvane::json {

// A number in its held form; braces would split a macro's arguments, so tests use this.
inline Number num(bool negative, std::string coefficient, std::int64_t exponent) {
    return Number{negative, std::move(coefficient), exponent};
}

}  // namespace corvane::json
