#pragma once
// Reading a value of a closed type back from JSON by comparing encodings: a JSON value is
// accepted exactly when it equals the encoding of some value of the type, so the reader can
// never disagree with the writer and keeps no table of accepted texts of its own.

#include "Corvane/Enumeration.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"

#include <vector>

namespace corvane::matrixapi {

// The first value of E, in declared order, whose toJson equals the input (JSON value equality:
// exact text, no case folding or trimming); later values are not encoded. Otherwise throws
// json::JsonDecodeError "expected <E's name>, but encountered K", where K is the kind of the input
// and never the input itself.
template <Enumeration E>
E parseEnumByEncoding(const json::Value& value) {
    static const std::vector<E> candidates = enumFrom(minBound<E>());
    if (const E* found = json::findByJsonEncoding(candidates, [](E candidate) { return toJson(candidate); }, value))
        return *found;
    json::fail(json::typeMismatch(enumDescriptor(E{}).typeName, value));
}

}  // namespace corvane::matrixapi
