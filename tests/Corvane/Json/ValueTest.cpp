/*
 * Checks the value types directly: how a Number is built, compared and turned into a 64-bit
 * integer, how an Object orders its members and treats repeated keys, and how a Value is copied,
 * compared, assigned and destroyed. Numbers are mostly built with num in forms of the test's
 * choosing, so equal values with different coefficients and exponents can be set against each
 * other. The deep test builds its values in memory, because the reader would refuse such nesting.
 */
#include "Corvane/Json/HeldNumber.h"
#include "Corvane/Json/Value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace corvane::json {
namespace {

TEST(JsonNumber, FromInt64KeepsDigitsAndSign) {
    EXPECT_EQ(Number::fromInt64(0), num(false, "0", 0));
    // Equality goes by value, so the sign flag of zero gets a check of its own.
    EXPECT_FALSE(Number::fromInt64(0).negative);
    EXPECT_EQ(Number::fromInt64(1700000000123).coefficient, "1700000000123");
    // The magnitude of the lowest value is one more than the highest value, so negating it as a
    // signed 64-bit integer would overflow. The digits must still come out whole.
    const Number min = Number::fromInt64(std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(min.negative);
    EXPECT_EQ(min.coefficient, "9223372036854775808");
    EXPECT_EQ(min.exponent, 0);
}

// Stripping leaves one digit standing: "007" becomes "7" and "000" becomes "0", whose sign is then
// dropped. A character that is not a digit, or no digits at all, throws instead of yielding the
// part that could be read.
TEST(JsonNumber, FromDigitsStripsLeadingZerosAndNeverNegativeZero) {
    EXPECT_EQ(Number::fromDigits(false, "007").coefficient, "7");
    const Number zero = Number::fromDigits(true, "000");
    EXPECT_EQ(zero.coefficient, "0");
    EXPECT_FALSE(zero.negative);
    EXPECT_THROW(Number::fromDigits(false, "12a"), std::invalid_argument);
    EXPECT_THROW(Number::fromDigits(false, ""), std::invalid_argument);
}

// Two numbers are equal when coefficient times power of ten is the same, whatever the split
// between the two. 10e1024 equals 1e1025, and 100e9223372036854775807 equals
// 1e9223372036854775809, whose exponent no longer fits in 64 bits.
TEST(JsonNumber, EqualityComparesValues) {
    struct Case {
        Number a;
        Number b;
        bool equal;
    };
    // The row with the highest and the lowest 64-bit exponent matters because their difference
    // overflows that type. Zero is equal to zero under exponents however far apart.
    const Case cases[] = {
        {num(false, "150", -2), num(false, "15", -1), true},   // 1.50 == 1.5
        {num(false, "0", 0), num(false, "0", -1), true},       // 0 == 0.0
        {num(false, "1", 2), num(false, "100", 0), true},      // 1e2 == 100
        {num(false, "10", 1024), num(false, "1", 1025), true},
        {num(false, "15", -1), num(true, "15", -1), false},
        {num(false, "15", -1), num(false, "15", -2), false},
        {num(false, "12", 0), num(false, "21", 0), false},
        {num(false, "1", std::numeric_limits<std::int64_t>::max()),
         num(false, "1", std::numeric_limits<std::int64_t>::min()), false},
        {num(false, "1", heldExponent("99999999999999999999")), num(false, "10", heldExponent("99999999999999999998")),
         true},
        {num(false, "1", heldExponent("99999999999999999999")), num(false, "1", heldExponent("99999999999999999998")),
         false},
        {num(false, "1", heldExponent("99999999999999999999")), num(false, "1", heldExponent("-99999999999999999999")),
         false},
        {num(false, "100", std::numeric_limits<std::int64_t>::max()), num(false, "1", heldExponent("9223372036854775809")),
         true},
        {num(false, "10", heldExponent("-9223372036854775809")), num(false, "1", std::numeric_limits<std::int64_t>::min()),
         true},
        {num(true, "5", heldExponent("-99999999999999999999")), num(false, "5", heldExponent("-99999999999999999999")),
         false},
        {num(false, "0", heldExponent("99999999999999999999")), num(false, "0", 0), true},
        {num(false, "0", heldExponent("-99999999999999999999")), num(false, "0", heldExponent("99999999999999999999")),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << heldText(c.a) << " vs " << heldText(c.b);
        // The operands swapped, as equality must not depend on which side has the longer
        // coefficient.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

// The value decides, not the form: 10e-1 is 1 and 15e1 is 150, while 15e-1 is not whole and gives
// nullopt. 9223372036854775808 fits with a minus sign but not without.
TEST(JsonNumber, ToInt64OnlyForWholeNumbersInRange) {
    struct Case {
        Number number;
        std::optional<std::int64_t> expected;
    };
    // 1e18 fits and 1e19 does not. With the huge exponents the answer has to come without writing
    // out the zeros, and a zero coefficient gives 0 under them as well.
    const Case cases[] = {
        {num(false, "42", 0), 42},
        {num(true, "5", 0), -5},
        {num(false, "10", -1), 1},
        {num(false, "15", 1), 150},
        {num(false, "15", -1), std::nullopt},
        {num(false, "9223372036854775807", 0), std::numeric_limits<std::int64_t>::max()},
        {num(true, "9223372036854775808", 0), std::numeric_limits<std::int64_t>::min()},
        {num(false, "9223372036854775808", 0), std::nullopt},
        {num(false, "1", 19), std::nullopt},
        {num(false, "1", 18), 1000000000000000000},
        {num(false, "1", std::numeric_limits<std::int64_t>::max()), std::nullopt},
        {num(false, "1", std::numeric_limits<std::int64_t>::min()), std::nullopt},
        {num(false, "0", -7), 0},
        {num(false, "1", heldExponent("99999999999999999999")), std::nullopt},
        {num(false, "1", heldExponent("-99999999999999999999")), std::nullopt},
        {num(false, "0", heldExponent("99999999999999999999")), 0},
        {num(true, "0", heldExponent("-99999999999999999999")), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.number.toInt64(), c.expected) << heldText(c.number);
}

TEST(JsonValue, KindNames) {
    EXPECT_EQ(kindName(Value().kind()), "Null");
    EXPECT_EQ(kindName(Value(true).kind()), "Boolean");
    EXPECT_EQ(kindName(Value(Number::fromInt64(1)).kind()), "Number");
    // A string literal converts to bool more readily than to std::string, so this also pins that
    // such a Value holds a string and not true.
    EXPECT_EQ(kindName(Value("x").kind()), "String");
    EXPECT_EQ(kindName(Value(Array{}).kind()), "Array");
    EXPECT_EQ(kindName(Value(Object{}).kind()), "Object");
}

// Keys are compared as unsigned bytes: "B" is 0x42, "a" 0x61, "b" 0x62 and the é starts with 0xC3.
// Compared as signed char, 0xC3 would be negative and sort to the front.
TEST(JsonObject, SortsByUnsignedKeyBytesAndFirstOccurrenceWins) {
    Object object({{"b", Value("first b")}, {"\xc3\xa9", Value(true)}, {"a", Value()}, {"b", Value("second b")},
                   {"B", Value("capital")}});
    ASSERT_EQ(object.size(), 4u);
    EXPECT_EQ(object.members()[0].key, "B");
    EXPECT_EQ(object.members()[1].key, "a");
    EXPECT_EQ(object.members()[2].key, "b");
    EXPECT_EQ(object.members()[3].key, "\xc3\xa9");  // bytes >= 0x80 sort after ASCII
    EXPECT_EQ(*object.find("b"), Value("first b"));
    // A key that is absent gives a null pointer, which callers have to check before use.
    EXPECT_EQ(object.find("c"), nullptr);
}

TEST(JsonObject, ManyMembersSortAndKeepTheFirstOfEachKey) {
    std::vector<Member> members;
    // Both rounds give the same 40 keys in descending order; the values are i in the first and
    // 1000 + i in the second. Equal keys must keep their order through the sort, or a value of the
    // second round could win. Adding 100 gives the numbers one width, so byte order is number
    // order.
    for (int round = 0; round < 2; ++round)
        for (int i = 39; i >= 0; --i)
            members.push_back({"k" + std::to_string(100 + i), Value(Number::fromInt64(round * 1000 + i))});
    const Object object(std::move(members));
    ASSERT_EQ(object.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(object.members()[static_cast<std::size_t>(i)].key, "k" + std::to_string(100 + i));
        EXPECT_EQ(object.members()[static_cast<std::size_t>(i)].value, Value(Number::fromInt64(i)));
    }
}

// Unlike the constructor, where the first of two equal keys stays, set lets the later value win.
// The member count stays at 3 and "m" keeps its place between "a" and "z".
TEST(JsonObject, SetInsertsInOrderOrReplaces) {
    Object object;
    object.set("m", Value("1"));
    object.set("a", Value("2"));
    object.set("z", Value("3"));
    object.set("m", Value("4"));
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.members()[0].key, "a");
    EXPECT_EQ(object.members()[1].key, "m");
    EXPECT_EQ(*object.find("m"), Value("4"));
    EXPECT_EQ(object.members()[2].key, "z");
}

TEST(JsonValue, DeepValuesDestroyWithoutRecursion) {
    // Far deeper than the reader accepts: destruction must not depend on the call stack.
    constexpr int depth = 200000;
    Value arrays;
    Value objects;
    // Each round wraps the chain so far in one more array and one more object. The chain is moved
    // in; copying it would walk the whole depth each time and make the loop quadratic.
    for (int i = 0; i < depth; ++i) {
        Array array;
        array.push_back(std::move(arrays));
        // A second element beside the deep one, so that taking the arrays apart has to deal with
        // siblings as well.
        array.push_back(Value("side"));
        arrays = Value(std::move(array));
        Object object;
        object.set("k", std::move(objects));
        objects = Value(std::move(object));
    }
    // Puts both chains under one root, so that a single walk meets deep arrays and deep objects.
    Array both;
    both.push_back(std::move(arrays));
    both.push_back(std::move(objects));
    Value mixed(std::move(both));

    // Copies and comparisons walk the same depth.
    Value copy = mixed;
    EXPECT_TRUE(copy == mixed);
    // Replaces the contents in place, which destroys the deep copy here and not at the end of the
    // test. The assignment below then fills a value that already holds something.
    copy.data.emplace<Array>();
    EXPECT_FALSE(copy == mixed);
    copy = mixed;
    EXPECT_TRUE(copy == mixed);
}

TEST(JsonValue, CopiesAndComparesByContent) {
    const Value original = parse(R"({"a":[1,{"b":"x"},[]],"c":{"d":null,"e":true}})");
    Value copy = original;
    EXPECT_EQ(copy, original);
    // Keys in another order and 1.0 for 1 still make an equal value, as members are held sorted
    // and numbers compare by value. The lines below change a nested string, an array's length and
    // a key.
    EXPECT_EQ(copy, parse(R"({"c":{"e":true,"d":null},"a":[1.0,{"b":"x"},[]]})"));
    EXPECT_NE(copy, parse(R"({"a":[1,{"b":"y"},[]],"c":{"d":null,"e":true}})"));
    EXPECT_NE(copy, parse(R"({"a":[1,{"b":"x"}],"c":{"d":null,"e":true}})"));
    EXPECT_NE(copy, parse(R"({"a":[1,{"b":"x"},[]],"c":{"d":null,"f":true}})"));
    // Values of different kinds are unequal, even when their text would look alike.
    EXPECT_NE(Value("1"), Value(Number::fromInt64(1)));

    // Assigning a part of a value to the value itself.
    copy = copy.asObject()->find("a")->asArray()->at(1);
    // The source of the assignment lies inside its target, so the part must be taken out before
    // the old contents are released; otherwise it would be read after its destruction.
    EXPECT_EQ(copy, parse(R"({"b":"x"})"));
}

}  // namespace
}  // namespace corvane::json
