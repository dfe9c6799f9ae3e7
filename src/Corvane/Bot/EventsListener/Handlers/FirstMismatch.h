#pragma once
// How the rule handlers run a rule's filters: one after another, stopping at the first that
// does not pass.

#include "Corvane/Bot/EventsListener/Filters.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace corvane::bot {

// Runs the filters in order and gives the text of the first that does not pass; nullopt when
// all pass. The filters after a failing one do not run (and so write nothing).
inline std::optional<std::string> firstMismatch(std::initializer_list<std::function<FilterResult()>> filters) {
    for (const std::function<FilterResult()>& filter : filters) {
        const FilterResult result = filter();
        if (const auto* notPassed = std::get_if<FilterNotPassed>(&result)) return notPassed->filterNotPassedText;
    }
    return std::nullopt;
}

}  // namespace corvane::bot
