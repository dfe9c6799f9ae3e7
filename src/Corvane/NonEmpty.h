#pragma once

#include <vector>

namespace corvane {

// A list that holds at least one element; only the readers that check it build one.
template <class T>
struct NonEmpty {
    std::vector<T> elements;
    friend bool operator==(const NonEmpty&, const NonEmpty&) = default;
};

}  // namespace corvane
