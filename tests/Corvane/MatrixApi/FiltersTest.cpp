/*
 * Pins how UserFilterIdResponse and UserFilter are written, read, rendered by show and rejected.
 * Failures are compared as whole strings through failureOf, so both the JSON path and the wording
 * count. A UserFilter carries no section contents here: its five std::monostate optionals tell
 * only whether a section was there, which is why the cases are built from two constants, present
 * and absent.
 */
#include "Corvane/MatrixApi/Filters.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

using corvane::testing::failureOf;

constexpr std::optional<std::monostate> present = std::monostate{};
constexpr std::optional<std::monostate> absent = std::nullopt;

TEST(UserFilterIdResponseTest, UsesTheKeyFilterId) {
    const UserFilterIdResponse r{FilterId{"abc"}};
    EXPECT_EQ(json::encode(encodeUserFilterIdResponse(r)), R"({"filter_id":"abc"})");
    EXPECT_EQ(json::encode(encodeUserFilterIdResponse(UserFilterIdResponse{FilterId{""}})), R"({"filter_id":""})");
    // The extra tag member has to be skipped, not rejected.
    EXPECT_EQ(parseUserFilterIdResponse(json::parse(R"({"tag":"UserFilterIdResponse","filter_id":"abc"})")), r);
    EXPECT_EQ(parseUserFilterIdResponseList(json::parse(R"([{"filter_id":"abc"}])")), std::vector{r});
    EXPECT_EQ(json::encode(encodeUserFilterIdResponseList({r, r})), R"([{"filter_id":"abc"},{"filter_id":"abc"}])");
    EXPECT_EQ(show(r), R"(UserFilterIdResponse {userFilterIdResponse = FilterId {unFilterId = "abc"}})");

    const std::string prefix = "parsing Corvane.MatrixApi.UserFilterIdResponse(UserFilterIdResponse) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    // A missing key is reported at the object, $, while a value of the wrong type is reported at
    // the key's own path. The third input holds near misses of the key in other spellings and
    // cases, so the lookup must be exact.
    const std::vector<Case> cases = {
        {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
        {"{}", "Error in $: " + prefix + "key \"filter_id\" not found"},
        {R"({"user_filter_id_response":"a","userFilterIdResponse":"a","Filter_Id":"a"})",
         "Error in $: " + prefix + "key \"filter_id\" not found"},
        {R"({"filter_id":7})", "Error in $['filter_id']: parsing Text failed, expected String, but encountered Number"},
        {R"({"filter_id":null})", "Error in $['filter_id']: parsing Text failed, expected String, but encountered Null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { parseUserFilterIdResponse(json::parse(c.input)); }), c.text) << c.input;
}

TEST(UserFilterTest, ASectionIsPresentForAnyValueButNull) {
    struct Case {
        std::string input;
        UserFilter filter;
    };
    // The five values stand for account_data, event_fields, event_format, presence and room, in
    // that order. Null counts as absent, yet empty or false values such as [], "", 0 and false
    // count as present. In the last input only room matches a key exactly, so the other spellings
    // leave their sections absent.
    const Case cases[] = {
        {"{}", UserFilter{}},
        {R"({"account_data":null,"event_fields":null,"event_format":null,"presence":null,"room":null})", UserFilter{}},
        {R"({"account_data":[],"event_fields":{"a":1},"event_format":"","presence":0,"room":false})",
         UserFilter{present, present, present, present, present}},
        {R"({"room":{},"Presence":[],"accountData":[],"event-fields":[],"x":1})",
         UserFilter{absent, absent, absent, absent, present}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseUserFilter(json::parse(c.input)), c.filter) << c.input;
    EXPECT_EQ(failureOf([] { parseUserFilter(json::parse("5")); }),
              "Error in $: parsing Corvane.MatrixApi.UserFilter(UserFilter) failed, expected Object, but encountered "
              "Number");
    // The element index becomes part of the path: {} at index 0 is accepted and 5 at index 1
    // fails.
    EXPECT_EQ(failureOf([] { parseUserFilterList(json::parse("[{},5]")); }),
              "Error in $[1]: parsing Corvane.MatrixApi.UserFilter(UserFilter) failed, expected Object, but "
              "encountered Number");
}

TEST(UserFilterTest, WritesEverySectionAndReadsBack) {
    const UserFilter roomOnly{absent, absent, absent, absent, present};
    // Absent sections are written as null instead of being left out, and a present one as an empty
    // array, whatever value it was read from.
    EXPECT_EQ(json::encode(encodeUserFilter(roomOnly)),
              R"({"account_data":null,"event_fields":null,"event_format":null,"presence":null,"room":[]})");
    // Five sections give 2^5 = 32 combinations, and bit i switches section i. For example, bits =
    // 16 sets only bit 4, which is room.
    for (unsigned bits = 0; bits < 32; ++bits) {
        auto section = [&](unsigned i) { return (bits >> i) & 1 ? present : absent; };
        const UserFilter f{section(0), section(1), section(2), section(3), section(4)};
        EXPECT_EQ(parseUserFilter(encodeUserFilter(f)), f) << bits;
    }
    EXPECT_EQ(json::encode(encodeUserFilterList({})), "[]");
    EXPECT_EQ(show(UserFilter{present, absent, absent, absent, present}),
              "UserFilter {userFilterAccountData = Just (), userFilterEventFields = Nothing, userFilterEventFormat = "
              "Nothing, userFilterPresence = Nothing, userFilterRoom = Just ()}");
}

}  // namespace
}  // namespace corvane::matrixapi
