#pragma once
// Enumeration operations for the system's small closed types: bounds, positions, neighbours and
// ranges, with the texts that a misuse fails with. A type takes part by declaring, beside it,
//
//     constexpr EnumDescriptor enumDescriptor(RoomVisibility) { return {"RoomVisibility", 2}; }
//
// (found by argument-dependent lookup). Its values are the positions 0 .. count-1: the
// enumerators of an enum in declaration order, numbered from 0 without gaps, or the one value
// T{} of an empty marker type (count 1).

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane {

// A misuse of an enumeration operation (succ of the last value and the like).
class ProgramError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct EnumDescriptor {
    std::string_view typeName;  // as failure texts name the type
    std::int64_t count;         // how many values the type has
};

template <class E>
concept Enumeration = (std::is_enum_v<E> || std::is_empty_v<E>) && requires(E value) {
    { enumDescriptor(value) } -> std::same_as<EnumDescriptor>;
};

namespace detail {

template <Enumeration E>
constexpr EnumDescriptor descriptorOf() {
    return enumDescriptor(E{});
}

template <Enumeration E>
constexpr E atPosition(std::int64_t position) {
    if constexpr (std::is_enum_v<E>)
        return static_cast<E>(position);
    else
        return E{};
}

template <Enumeration E>
constexpr std::int64_t lastPosition() {
    return descriptorOf<E>().count - 1;
}

template <Enumeration E>
std::string taggedName(std::string_view operation) {
    return std::string(operation) + "{" + std::string(descriptorOf<E>().typeName) + "}";
}

// The values at from, from + step, ... that lie between from and limit (inclusive). A zero step
// would repeat without end, so it is refused unless the range is empty anyway.
template <Enumeration E>
std::vector<E> progression(std::string_view operation, std::int64_t from, std::int64_t step, std::int64_t limit) {
    std::vector<E> out;
    if (step == 0) {
        if (limit < from) return out;
        throw std::invalid_argument(taggedName<E>(operation) + ": a step of 0 would repeat without end");
    }
    for (std::int64_t p = from; step > 0 ? p <= limit : p >= limit; p += step) out.push_back(atPosition<E>(p));
    return out;
}

}  // namespace detail

template <Enumeration E>
constexpr E minBound() {
    return detail::atPosition<E>(0);
}

template <Enumeration E>
constexpr E maxBound() {
    return detail::atPosition<E>(detail::lastPosition<E>());
}

template <Enumeration E>
constexpr std::int64_t fromEnum(E value) {
    if constexpr (std::is_enum_v<E>)
        return static_cast<std::int64_t>(value);
    else
        return 0;
}

// Throws ProgramError outside 0 .. count-1:
// "toEnum{T}: tag (n) is outside of enumeration's range (0,last)".
template <Enumeration E>
E toEnum(std::int64_t position) {
    const std::int64_t last = detail::lastPosition<E>();
    if (position < 0 || position > last)
        throw ProgramError(detail::taggedName<E>("toEnum") + ": tag (" + std::to_string(position) +
                           ") is outside of enumeration's range (0," + std::to_string(last) + ")");
    return detail::atPosition<E>(position);
}

// Throws ProgramError at the last value: "succ{T}: tried to take `succ' of last tag in enumeration".
template <Enumeration E>
E succ(E value) {
    if (fromEnum(value) == detail::lastPosition<E>())
        throw ProgramError(detail::taggedName<E>("succ") + ": tried to take `succ' of last tag in enumeration");
    return detail::atPosition<E>(fromEnum(value) + 1);
}

// Throws ProgramError at the first value: "pred{T}: tried to take `pred' of first tag in enumeration".
template <Enumeration E>
E pred(E value) {
    if (fromEnum(value) == 0)
        throw ProgramError(detail::taggedName<E>("pred") + ": tried to take `pred' of first tag in enumeration");
    return detail::atPosition<E>(fromEnum(value) - 1);
}

template <Enumeration E>
std::vector<E> enumFrom(E from) {
    return detail::progression<E>("enumFrom", fromEnum(from), 1, detail::lastPosition<E>());
}

template <Enumeration E>
std::vector<E> enumFromTo(E from, E to) {
    return detail::progression<E>("enumFromTo", fromEnum(from), 1, fromEnum(to));
}

// Up to the last value for a rising step, down to the first for a falling one; a zero step
// throws std::invalid_argument.
template <Enumeration E>
std::vector<E> enumFromThen(E from, E then) {
    const std::int64_t step = fromEnum(then) - fromEnum(from);
    return detail::progression<E>("enumFromThen", fromEnum(from), step, step >= 0 ? detail::lastPosition<E>() : 0);
}

// A zero step throws std::invalid_argument unless the range is empty anyway (to before from).
template <Enumeration E>
std::vector<E> enumFromThenTo(E from, E then, E to) {
    return detail::progression<E>("enumFromThenTo", fromEnum(from), fromEnum(then) - fromEnum(from), fromEnum(to));
}

}  // namespace corvane
