/*
 * Checks a two-valued visibility enum and the response record that wraps it. Values go out through
 * the encoders and are compared with exact text, then come back through the parsers. Bad input is
 * run through failureOf, which turns the failure into text that includes the JSON path, so wording
 * and position are checked together. The enum's stepping and range functions are tested on the
 * same two values, with Private as tag 0 and Public as tag 1.
 */
#include "Corvane/MatrixApi/Rooms.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

constexpr RoomVisibility Private = RoomVisibility::RoomVisibilityPrivate;
constexpr RoomVisibility Public = RoomVisibility::RoomVisibilityPublic;
using Vs = std::vector<RoomVisibility>;

using corvane::testing::failureOf;

TEST(RoomVisibilityTest, JsonForms) {
    EXPECT_EQ(encodeRoomVisibility(Private), json::Value("private"));
    EXPECT_EQ(roomVisibilityToEncoding(Public), "\"public\"");
    // Each value must survive encoding and parsing, which ties the two directions to the same wire
    // names.
    for (RoomVisibility v : {Private, Public}) EXPECT_EQ(parseRoomVisibility(encodeRoomVisibility(v)), v);
    const std::string list = json::encode(encodeRoomVisibilityList({Public, Private}));
    EXPECT_EQ(list, R"(["public","private"])");
    // Two brackets, 8 for "public" with its quotes, one comma and 9 for "private" make 20, so no
    // blanks are written.
    EXPECT_EQ(list.size(), 20u);
    EXPECT_EQ(json::encode(encodeRoomVisibilityList({})), "[]");
    EXPECT_EQ(show(Public), "RoomVisibilityPublic");
}

// Matching is exact: a capital letter or a leading blank is refused. The message names the JSON
// type that was met, not the text, so a wrong string reads "encountered String".
TEST(RoomVisibilityTest, DecodingFailures) {
    struct Case {
        std::string input;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"\"Public\"", "Error in $: expected RoomVisibility, but encountered String"},
             {"\" public\"", "Error in $: expected RoomVisibility, but encountered String"},
             {"null", "Error in $: expected RoomVisibility, but encountered Null"},
             {"1", "Error in $: expected RoomVisibility, but encountered Number"},
         })
        EXPECT_EQ(failureOf([&] { parseRoomVisibility(json::parse(c.input)); }), c.text) << c.input;
    // A value that is not an array fails at the root $, while a bad element fails at its
    // zero-based index, here $[1].
    EXPECT_EQ(failureOf([] { parseRoomVisibilityList(json::parse("{}")); }),
              "Error in $: parsing [] failed, expected Array, but encountered Object");
    EXPECT_EQ(failureOf([] { parseRoomVisibilityList(json::parse(R"(["public","x"])")); }),
              "Error in $[1]: expected RoomVisibility, but encountered String");
}

TEST(RoomVisibilityTest, Enumeration) {
    EXPECT_EQ(succ(Private), Public);
    EXPECT_EQ(pred(Public), Private);
    EXPECT_EQ(failureOf([] { succ(Public); }), "succ{RoomVisibility}: tried to take `succ' of last tag in enumeration");
    EXPECT_EQ(failureOf([] { pred(Private); }), "pred{RoomVisibility}: tried to take `pred' of first tag in enumeration");
    EXPECT_EQ(toEnum<RoomVisibility>(1), Public);
    // The message gives the refused tag and the inclusive range, so tags 2 and -1 fall just
    // outside (0,1) on either side.
    EXPECT_EQ(failureOf([] { toEnum<RoomVisibility>(2); }),
              "toEnum{RoomVisibility}: tag (2) is outside of enumeration's range (0,1)");
    EXPECT_EQ(failureOf([] { toEnum<RoomVisibility>(-1); }),
              "toEnum{RoomVisibility}: tag (-1) is outside of enumeration's range (0,1)");
    EXPECT_EQ(fromEnum(Public), 1);
    EXPECT_EQ(minBound<RoomVisibility>(), Private);
    EXPECT_EQ(maxBound<RoomVisibility>(), Public);

    EXPECT_EQ(enumFrom(Private), (Vs{Private, Public}));
    EXPECT_EQ(enumFrom(Public), (Vs{Public}));
    EXPECT_EQ(enumFromTo(Private, Public), (Vs{Private, Public}));
    EXPECT_EQ(enumFromTo(Public, Private), Vs{});
    // The step is the second tag minus the first, and its sign picks the end: 0 - 1 = -1 runs down
    // to Private, while +1 runs up to Public.
    EXPECT_EQ(enumFromThen(Public, Private), (Vs{Public, Private}));
    EXPECT_EQ(enumFromThen(Private, Public), (Vs{Private, Public}));
    // With step +1 and limit 0, tag 0 is kept and the next tag, 1, is past the limit, so one value
    // remains.
    EXPECT_EQ(enumFromThenTo(Private, Public, Private), (Vs{Private}));
    EXPECT_EQ(enumFromThenTo(Public, Private, Private), (Vs{Public, Private}));
    // Equal first and second values give a zero step, but the limit 0 already lies below the start
    // 1, so the result is empty rather than an error.
    EXPECT_EQ(enumFromThenTo(Public, Public, Private), Vs{});
    EXPECT_THROW(enumFromThen(Private, Private), std::invalid_argument);
}

TEST(ListRoomResponseTest, JsonForms) {
    const std::string privateText = json::encode(toJson(ListRoomResponse{Private}));
    const std::string publicText = json::encode(toJson(ListRoomResponse{Public}));
    EXPECT_EQ(privateText, R"({"visibility":"private"})");
    // Two braces, 12 for the quoted key, a colon and 9 for "private" make 24. "public" is one
    // letter shorter, giving 23, and the list adds two brackets and a comma: 24 + 23 + 3 = 50.
    EXPECT_EQ(privateText.size(), 24u);
    EXPECT_EQ(publicText.size(), 23u);
    const std::string list = json::encode(encodeListRoomResponseList({ListRoomResponse{Private}, ListRoomResponse{Public}}));
    EXPECT_EQ(list, "[" + privateText + "," + publicText + "]");
    EXPECT_EQ(list.size(), 50u);
    EXPECT_EQ(parseListRoomResponse(json::parse(R"({"x":1,"visibility":"public"})")), ListRoomResponse{Public});
    EXPECT_EQ(failureOf([] { parseListRoomResponse(json::parse("{}")); }),
              "Error in $: parsing Corvane.MatrixApi.ListRoomResponse(ListRoomResponse) failed, key \"visibility\" not found");
    EXPECT_EQ(show(ListRoomResponse{Private}), "ListRoomResponse {listRoomResponseVisibility = RoomVisibilityPrivate}");
    std::string nested;
    showsPrec(nested, 11, ListRoomResponse{Public});
    EXPECT_EQ(nested, "(ListRoomResponse {listRoomResponseVisibility = RoomVisibilityPublic})");
}

// Failures of the object itself, a wrong type or an absent key, are reported at $ with the
// record's prefix. Once the key is found, a bad value is reported at $.visibility in the enum's
// own words, without that prefix.
TEST(ListRoomResponseTest, ReadingFailures) {
    const std::string prefix = "Error in $: parsing Corvane.MatrixApi.ListRoomResponse(ListRoomResponse) failed, ";
    struct Case {
        std::string input;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {R"("public")", prefix + "expected Object, but encountered String"},
             {R"(["ListRoomResponse",{"visibility":"public"}])", prefix + "expected Object, but encountered Array"},
             {R"({"Visibility":"public"})", prefix + "key \"visibility\" not found"},
             {R"({"ListRoomResponse":{"visibility":"public"}})", prefix + "key \"visibility\" not found"},
             {R"({"visibility":null})", "Error in $.visibility: expected RoomVisibility, but encountered Null"},
             {R"({"visibility":"PRIVATE"})", "Error in $.visibility: expected RoomVisibility, but encountered String"},
         })
        EXPECT_EQ(failureOf([&] { parseListRoomResponse(json::parse(c.input)); }), c.text) << c.input;
    // A "tag" member has no special meaning here; it is skipped like other unknown members.
    EXPECT_EQ(parseListRoomResponse(json::parse(R"({"tag":"x","visibility":"private"})")), ListRoomResponse{Private});
}

}  // namespace
}  // namespace corvane::matrixapi
