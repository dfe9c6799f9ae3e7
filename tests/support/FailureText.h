#pragma once

#include <exception>
#include <string>

namespace corvane::testing {

// The text of the exception that f throws, or "<no failure>" when it returns.
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

}  // namespace corvane::testing
