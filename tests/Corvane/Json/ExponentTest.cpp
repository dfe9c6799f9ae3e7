/*
 * Checks that an exponent keeps its exact value at any size, whether or not it fits in 64 bits.
 * Values are built from decimal digits, added to, compared and copied, with most cases placed at
 * the two ends of the int64 range, where the way a value is held changes. Results are compared as
 * decimal text, since the larger ones have no built-in integer type to be checked against.
 */
#include "Corvane/Json/Exponent.h"

#include "Corvane/Json/HeldNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::json {
namespace {

constexpr auto maxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr auto minInt64 = std::numeric_limits<std::int64_t>::min();

// Leading zeros do not count towards the size: thirty zeros and a 1 still fit. The range is
// uneven, so 9223372036854775808 fits with a minus sign but not without one.
TEST(JsonExponent, FromDecimalHoldsValuesThatFitInline) {
    struct Case {
        bool negative;
        std::string digits;
        std::string text;
        // Empty when the value does not fit in int64; toInt64 then gives nullopt rather than a
        // clipped number.
        std::optional<std::int64_t> inline64;
    };
    const Case cases[] = {
        {false, "0", "0", 0},
        {true, "000", "0", 0},
        {false, "007", "7", 7},
        {true, "12", "-12", -12},
        {false, "9223372036854775807", "9223372036854775807", maxInt64},
        {false, "9223372036854775808", "9223372036854775808", std::nullopt},
        {true, "9223372036854775808", "-9223372036854775808", minInt64},
        {true, "9223372036854775809", "-9223372036854775809", std::nullopt},
        {false, "0000000000000000000000000000001", "1", 1},
        {false, "00099999999999999999999", "99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        const Exponent exponent = Exponent::fromDecimal(c.negative, c.digits);
        EXPECT_EQ(exponent.text(), c.text) << c.digits;
        EXPECT_EQ(exponent.toInt64(), c.inline64) << c.digits;
        // The sign is judged from the expected text and not from the flag passed in, because minus
        // 000 is plain 0 and must not be negative.
        EXPECT_EQ(exponent.isNegative(), c.text.starts_with('-')) << c.digits;
    }
    // The digits must be a non-empty run of decimal digits; the sign comes in separately.
    EXPECT_THROW(Exponent::fromDecimal(false, ""), std::invalid_argument);
    EXPECT_THROW(Exponent::fromDecimal(false, "1e2"), std::invalid_argument);
}

TEST(JsonExponent, PlusIsExactPastBothEndsOfInt64) {
    struct Case {
        std::string start;
        std::int64_t delta;
        std::string sum;
    };
    // The cases cross the int64 limits in both directions, and carry or borrow through a whole row
    // of digits, as in 99999999999999999999 + 1. The delta minInt64 matters because its magnitude,
    // 9223372036854775808, has no positive int64, so it cannot simply be negated.
    const Case cases[] = {
        {"5", -7, "-2"},
        {"9223372036854775807", 1, "9223372036854775808"},
        {"9223372036854775807", maxInt64, "18446744073709551614"},
        {"9223372036854775808", -1, "9223372036854775807"},
        {"-9223372036854775808", -1, "-9223372036854775809"},
        {"-9223372036854775808", minInt64, "-18446744073709551616"},
        {"-9223372036854775809", 1, "-9223372036854775808"},
        {"9223372036854775809", minInt64, "1"},
        {"99999999999999999999", 1, "100000000000000000000"},
        {"100000000000000000000", -1, "99999999999999999999"},
        {"99999999999999999999", minInt64, "90776627963145224191"},
        {"-99999999999999999999", maxInt64, "-90776627963145224192"},
        {"18446744073709551615", minInt64, "9223372036854775807"},
        {"-18446744073709551616", maxInt64, "-9223372036854775809"},
        {"99999999999999999999", 0, "99999999999999999999"},
        {"-99999999999999999999", 0, "-99999999999999999999"},
    };
    for (const Case& c : cases) {
        const Exponent sum = heldExponent(c.start).plus(c.delta);
        EXPECT_EQ(sum.text(), c.sum) << c.start << " + " << c.delta;
        // Equal to the same value given directly, so a sum that fits is held inline again.
        EXPECT_EQ(sum, heldExponent(c.sum)) << c.start << " + " << c.delta;
    }
}

TEST(JsonExponent, OrderFollowsTheValue) {
    // Must stay strictly ascending without duplicates, since the positions serve as the expected
    // order below. Among negatives the longer number is the smaller one.
    const std::vector<std::string> ascending = {
        "-100000000000000000000", "-99999999999999999999", "-9223372036854775809", "-9223372036854775808", "-1",
        "0", "1", "1025", "9223372036854775807", "9223372036854775808", "99999999999999999999",
        "100000000000000000000",
    };
    // Compares both ways round, and each value with a separately built equal one.
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j)
            EXPECT_EQ(heldExponent(ascending[i]) <=> heldExponent(ascending[j]), i <=> j)
                << ascending[i] << " vs " << ascending[j];
    // An exponent too large for int64 must still compare correctly with a plain integer, as a
    // limit check such as the integer reader's 1024 needs.
    EXPECT_TRUE(heldExponent("99999999999999999999") > 1024);
    EXPECT_TRUE(heldExponent("-99999999999999999999") < 0);
}

TEST(JsonExponent, CopiesKeepTheValue) {
    const Exponent big = heldExponent("-99999999999999999999");
    Exponent copy = big;
    EXPECT_EQ(copy, big);
    Exponent assigned = 3;
    // Replaces a small value with one that does not fit in int64; the assignment to copy below
    // goes the other way.
    assigned = big;
    EXPECT_EQ(assigned, big);
    const Exponent& same = assigned;
    // Assigns the object to itself through a reference; the long value must survive that.
    assigned = same;
    EXPECT_EQ(assigned.text(), "-99999999999999999999");
    copy = Exponent(7);
    EXPECT_EQ(copy, 7);
    EXPECT_EQ(big.text(), "-99999999999999999999");
}

}  // namespace
}  // namespace corvane::json
