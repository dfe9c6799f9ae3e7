/*
 * Runs one set of checks over the five message type markers, MTextType to MFileType. Each marker
 * is a distinct C++ type, so markerCase wraps its operations in std::function members and the
 * tests can loop over one vector. The checks cover the text in JSON and in URL, query and header
 * form, strict decoding, and the behaviour of an enumeration with a single value.
 */
#include "Corvane/MatrixApi/Msgtype.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::matrixapi {
namespace {

using corvane::testing::failureOf;

// Holds one marker's operations with its type erased. The members that return void are there for
// their failures alone, and their results are thrown away.
struct MarkerCase {
    std::string name;
    std::string text;
    std::function<void(const json::Value&)> decode;
    std::function<json::Value()> encode;
    std::function<std::string()> show;
    std::function<void()> succ;
    std::function<void()> pred;
    std::function<void(std::int64_t)> toEnum;
    std::function<std::vector<std::string>()> forms;
};

// Only decode has to be passed in, since each marker has its own parse function. The other
// operations are found from M itself through a default-constructed value.
template <class M>
MarkerCase markerCase(std::string name, std::string text, M (*decode)(const json::Value&)) {
    return MarkerCase{
        name,
        text,
        [decode](const json::Value& v) { decode(v); },
        [] { return toJson(M{}); },
        [] { return corvane::show(M{}); },
        [] { succ(M{}); },
        [] { pred(M{}); },
        [](std::int64_t n) { toEnum<M>(n); },
        [] {
            // The six forms must agree, which holds without percent-encoding because the texts
            // contain only letters and a dot.
            return std::vector<std::string>{std::string(msgtypeString(M{})), msgtypeUrlPiece(M{}), queryParamText(M{}),
                                            encodedPathSegment(M{}), encodedQueryParam(M{}), headerValue(M{})};
        },
    };
}

std::vector<MarkerCase> allMarkers() {
    return {markerCase<MTextType>("MTextType", "m.text", parseMTextType),
            markerCase<MImageType>("MImageType", "m.image", parseMImageType),
            markerCase<MVideoType>("MVideoType", "m.video", parseMVideoType),
            markerCase<MAudioType>("MAudioType", "m.audio", parseMAudioType),
            markerCase<MFileType>("MFileType", "m.file", parseMFileType)};
}

TEST(MsgtypeTest, EachMarkerHasItsTextInEveryForm) {
    for (const MarkerCase& m : allMarkers()) {
        EXPECT_EQ(m.encode(), json::Value(m.text)) << m.name;
        EXPECT_EQ(m.show(), m.name);
        for (const std::string& form : m.forms()) EXPECT_EQ(form, m.text) << m.name;
        EXPECT_NO_THROW(m.decode(json::Value(m.text))) << m.name;
    }
}

TEST(MsgtypeTest, ListsAreArraysOfTheStrings) {
    // The count in the constructor yields two default markers, which are already complete values.
    EXPECT_EQ(json::encode(encodeMsgtypeList(std::vector<MTextType>(2))), R"(["m.text","m.text"])");
    EXPECT_EQ(json::encode(encodeMsgtypeList(std::vector<MFileType>{})), "[]");
    EXPECT_EQ(json::encode(encodeMsgtypeList(std::vector<MVideoType>(1))), R"(["m.video"])");
}

TEST(MsgtypeTest, DecodingAcceptsOnlyTheExactString) {
    for (const MarkerCase& m : allMarkers()) {
        const std::string mismatch = "expected " + m.name + ", but encountered ";
        // Pairs each marker with the other four, 5 * 4 = 20 combinations, so no decoder may accept
        // another marker's text.
        for (const MarkerCase& other : allMarkers()) {
            if (other.name == m.name) continue;
            EXPECT_EQ(failureOf([&] { m.decode(json::Value(other.text)); }), "Error in $: " + mismatch + "String");
        }
        EXPECT_EQ(failureOf([&] { m.decode(json::Value(" " + m.text)); }), "Error in $: " + mismatch + "String");
        // Dropping the first two characters and adding "M." changes only the case of the prefix:
        // m.text becomes M.text, which must be refused.
        EXPECT_EQ(failureOf([&] { m.decode(json::Value("M." + m.text.substr(2))); }), "Error in $: " + mismatch + "String");
        // A default-constructed Value is JSON null.
        EXPECT_EQ(failureOf([&] { m.decode(json::Value()); }), "Error in $: " + mismatch + "Null");
        EXPECT_EQ(failureOf([&] { m.decode(json::Value(json::Object())); }), "Error in $: " + mismatch + "Object");
    }
}

TEST(MsgtypeTest, EnumerationHasOneValue) {
    for (const MarkerCase& m : allMarkers()) {
        // With one value, that value is both first and last, so succ and pred must fail on it.
        EXPECT_EQ(failureOf(m.succ), "succ{" + m.name + "}: tried to take `succ' of last tag in enumeration");
        EXPECT_EQ(failureOf(m.pred), "pred{" + m.name + "}: tried to take `pred' of first tag in enumeration");
        // Zero is the only valid tag; 1 and -1 test both sides of the range (0,0). failureOf
        // answers "<no failure>" when nothing is thrown.
        EXPECT_EQ(failureOf([&] { m.toEnum(0); }), "<no failure>");
        EXPECT_EQ(failureOf([&] { m.toEnum(1); }),
                  "toEnum{" + m.name + "}: tag (1) is outside of enumeration's range (0,0)");
        EXPECT_EQ(failureOf([&] { m.toEnum(-1); }),
                  "toEnum{" + m.name + "}: tag (-1) is outside of enumeration's range (0,0)");
    }
    EXPECT_EQ(fromEnum(MImageType{}), 0);
    EXPECT_EQ(enumFrom(MTextType{}).size(), 1u);
    EXPECT_EQ(enumFromTo(MFileType{}, MFileType{}).size(), 1u);
}

TEST(MsgtypeTest, ListOfMarkersIsCompact) {
    json::Array list{toJson(MTextType{}), toJson(MTextType{})};
    const std::string text = json::encode(json::Value(list));
    EXPECT_EQ(text, R"(["m.text","m.text"])");
    // Two brackets, one comma and two quoted texts of 8 characters make 2 + 1 + 16 = 19, so there
    // is no room for whitespace.
    EXPECT_EQ(text.size(), 19u);
}

TEST(MsgtypeTest, SharedConstants) {
    EXPECT_EQ(eventTypeKey, "type");
    EXPECT_EQ(msgtypeKey, "msgtype");
    EXPECT_EQ(roomMessageEventTypeJson(), json::Value("m.room.message"));
}

}  // namespace
}  // namespace corvane::matrixapi
