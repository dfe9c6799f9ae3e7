/*
 * Checks an event type enum and a wrapper template whose parameters list the event types it may
 * hold. Compile-time assertions first establish which wrappers can be built and compared. The
 * tests then compare the wire name of each value across JSON, URL and header forms, and feed the
 * decoders unsuitable input to check message and path. Rendering and the enum's stepping and range
 * functions follow, where failures are ProgramError or std::invalid_argument rather than decoding
 * errors.
 */
#include "Corvane/MatrixApi/Types/MEventTypes.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace corvane::matrixapi {
namespace {

using enum MEventType;

using Annotation = MEventTypeOneOf<MAnnotationType>;
using LoginPassword = MEventTypeOneOf<MLoginPasswordType>;
using RoomMessage = MEventTypeOneOf<MRoomMessageType>;
using ReactionOrAnnotation = MEventTypeOneOf<MReactionType, MAnnotationType>;

// The call depends on T, so a factory that T does not offer makes the concept false instead of
// stopping compilation. That is what lets the assertions below state that something cannot be
// built.
template <class T>
concept CanBuildReaction = requires { T::MReactionTypeOneOf(); };
template <class T>
concept CanBuildAnnotation = requires { T::MAnnotationTypeOneOf(); };

// Only allowed event types can be built.
static_assert(CanBuildAnnotation<Annotation>);
// The template's parameter list decides which factories are usable: a wrapper over MAnnotationType
// alone offers none for a reaction, while the two-type wrapper offers both.
static_assert(!CanBuildReaction<Annotation>);
static_assert(CanBuildReaction<ReactionOrAnnotation> && CanBuildAnnotation<ReactionOrAnnotation>);
static_assert(!CanBuildAnnotation<LoginPassword>);
// Values over different sets are different types, so they cannot be compared.
static_assert(!std::equality_comparable_with<Annotation, ReactionOrAnnotation>);
// The allowed set lives in the type alone, so a wrapper takes no more room than the enum value. A
// field added to it would break this.
static_assert(sizeof(Annotation) == sizeof(MEventType));

// Message and path are kept apart so that a case can check the wording and the position
// separately.
struct Failure {
    std::string message;
    std::string path;
};

// Parsing happens inside the try as well, so malformed JSON text that raises JsonDecodeError would
// also be returned as a Failure. When nothing is thrown, the test is marked as failed and an empty
// Failure is returned, which lets the caller's loop go on to its next case.
Failure decodeFailure(const std::function<void(const json::Value&)>& decode, const std::string& text) {
    try {
        decode(json::parse(text));
    } catch (const json::JsonDecodeError& e) {
        return {e.message(), json::renderPath(e.path())};
    }
    ADD_FAILURE() << "decoding " << text << " succeeded";
    return {};
}

TEST(MEventTypes, WireNamesAndAlternatives) {
    const std::vector<std::pair<MEventType, std::string>> names = {
        {MAnnotationType, "m.annotation"},
        {MReactionType, "m.reaction"},
        {MRoomMessageType, "m.room.message"},
        {MLoginPasswordType, "m.login.password"},
    };
    // One table drives the plain text, the JSON value, the direct encoding and the parser, so
    // these four cannot drift apart for a listed type.
    for (const auto& [type, name] : names) {
        EXPECT_EQ(mEventTypeText(type), name);
        EXPECT_EQ(json::encode(mEventTypeToJSON(type)), "\"" + name + "\"");
        EXPECT_EQ(mEventTypeToEncoding(type), "\"" + name + "\"");
        EXPECT_EQ(parseJsonMEventType(json::Value(name)), type);
    }
    // Going back to the plain enum drops the allowed set and keeps the value.
    EXPECT_EQ(mEventTypeOfOneOf(ReactionOrAnnotation::MReactionTypeOneOf()), MReactionType);
    EXPECT_EQ(mEventTypeOneOfText(LoginPassword::MLoginPasswordTypeOneOf()), "m.login.password");
    // The name has 16 characters and the two quotes make 18, so the encoding includes its quotes.
    EXPECT_EQ(mEventTypeOneOfToEncoding(LoginPassword::MLoginPasswordTypeOneOf()).size(), 18u);
    EXPECT_EQ(json::encode(toJson(Annotation::MAnnotationTypeOneOf())), R"("m.annotation")");
    // A default-constructed wrapper over a single type already holds that type.
    EXPECT_EQ(LoginPassword{}, LoginPassword::MLoginPasswordTypeOneOf());
    EXPECT_EQ(ReactionOrAnnotation::MAnnotationTypeOneOf(), ReactionOrAnnotation::MAnnotationTypeOneOf());
    EXPECT_NE(ReactionOrAnnotation::MAnnotationTypeOneOf(), ReactionOrAnnotation::MReactionTypeOneOf());
}

TEST(MEventTypes, ListsAreWrittenInOrderWithoutBlanks) {
    EXPECT_EQ(mEventTypeToEncodingList({}), "[]");
    EXPECT_EQ(mEventTypeToEncodingList({MReactionType}), R"(["m.reaction"])");
    const std::string two = mEventTypeToEncodingList({MRoomMessageType, MAnnotationType});
    EXPECT_EQ(two, R"(["m.room.message","m.annotation"])");
    // Two brackets, 16 for the first quoted name, a comma and 14 for the second make 33.
    EXPECT_EQ(two.size(), 33u);
    // Duplicates are kept: a list is written element by element, not as a set.
    EXPECT_EQ(mEventTypeToEncodingList({MAnnotationType, MAnnotationType}), R"(["m.annotation","m.annotation"])");
    EXPECT_EQ(mEventTypeOneOfToEncodingList(std::vector<ReactionOrAnnotation>{
                  ReactionOrAnnotation::MAnnotationTypeOneOf(), ReactionOrAnnotation::MReactionTypeOneOf()}),
              R"(["m.annotation","m.reaction"])");
    EXPECT_EQ(mEventTypeOneOfToJSONList(std::vector<RoomMessage>{}), json::Value(json::Array{}));
}

TEST(MEventTypes, DecodingAcceptsOnlyExactAllowedNames) {
    EXPECT_EQ(parseJsonMEventTypeOneOf<MRoomMessageType>(json::Value("m.room.message")),
              RoomMessage::MRoomMessageTypeOneOf());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((parseJsonMEventTypeOneOf<MReactionType, MAnnotationType>(json::Value("m.annotation"))),
              ReactionOrAnnotation::MAnnotationTypeOneOf());
    EXPECT_EQ((parseJsonMEventTypeOneOf<MReactionType, MAnnotationType>(json::Value("m.reaction"))),
              ReactionOrAnnotation::MReactionTypeOneOf());
    EXPECT_EQ(parseJsonMEventTypeList(json::parse(R"(["m.reaction","m.annotation"])")),
              (std::vector<MEventType>{MReactionType, MAnnotationType}));
    EXPECT_EQ(parseJsonMEventTypeList(json::parse("[]")), std::vector<MEventType>{});

    // These wrappers drop the parsed result and give decoders with different return types one
    // signature, so that they fit in the same table.
    const auto plain = [](const json::Value& v) { parseJsonMEventType(v); };
    const auto annotation = [](const json::Value& v) { parseJsonMEventTypeOneOf<MAnnotationType>(v); };
    const auto plainList = [](const json::Value& v) { parseJsonMEventTypeList(v); };
    const auto annotationList = [](const json::Value& v) { parseJsonMEventTypeOneOfList<MAnnotationType>(v); };
    struct Case {
        std::function<void(const json::Value&)> decode;
        // The path defaults to the root, so only the cases that fail inside a list name an
        // element.
        std::string json, message, path = "$";
    };
    // Event names that are valid elsewhere are still refused by a wrapper that does not list them,
    // and its message says MEventTypeOneOf instead of MEventType. In the lists, the valid first
    // element is passed and the failure points at index 1.
    const std::vector<Case> cases = {
        {plain, R"("M.ROOM.MESSAGE")", "expected MEventType, but encountered String"},
        {plain, R"("m.room.message ")", "expected MEventType, but encountered String"},
        {plain, R"("")", "expected MEventType, but encountered String"},
        {plain, "true", "expected MEventType, but encountered Boolean"},
        {plain, "null", "expected MEventType, but encountered Null"},
        {plain, "1", "expected MEventType, but encountered Number"},
        {plain, R"(["m.reaction"])", "expected MEventType, but encountered Array"},
        {annotation, R"("m.login.password")", "expected MEventTypeOneOf, but encountered String"},
        {annotation, R"("m.reaction")", "expected MEventTypeOneOf, but encountered String"},
        {annotation, "{}", "expected MEventTypeOneOf, but encountered Object"},
        {plainList, R"(["m.reaction",7,"m.annotation"])", "expected MEventType, but encountered Number", "$[1]"},
        {plainList, "{}", "parsing [] failed, expected Array, but encountered Object"},
        {annotationList, R"(["m.annotation","m.reaction"])", "expected MEventTypeOneOf, but encountered String", "$[1]"},
        {annotationList, R"("m.annotation")", "parsing [] failed, expected Array, but encountered String"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Failure f = decodeFailure(c.decode, c.json);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.path, c.path);
    }
}

// A name without arguments needs no parentheses even at precedence 11, and the wrapper renders as
// the bare enum name, so its own type does not show in the output.
TEST(MEventTypes, RendersTheEventTypeNameWithoutParentheses) {
    std::string out;
    showsPrec(out, 11, RoomMessage::MRoomMessageTypeOneOf());
    EXPECT_EQ(out, "MRoomMessageType");
    EXPECT_EQ(show(Annotation::MAnnotationTypeOneOf()), "MAnnotationType");
    EXPECT_EQ(show(std::vector<MEventType>{MReactionType, MAnnotationType}), "[MReactionType,MAnnotationType]");
    EXPECT_EQ(show(std::vector<MEventType>{}), "[]");
    EXPECT_EQ(show(std::optional<MEventType>(MLoginPasswordType)), "Just MLoginPasswordType");
}

// The names consist of letters and dots, which need no percent-encoding, so the encoded forms
// equal the plain text forms.
TEST(MEventTypes, UrlAndHeaderFormsAreTheWireName) {
    EXPECT_EQ(encodedPathSegment(RoomMessage::MRoomMessageTypeOneOf()), "m.room.message");
    EXPECT_EQ(encodedQueryParam(ReactionOrAnnotation::MReactionTypeOneOf()), "m.reaction");
    EXPECT_EQ(headerValue(Annotation::MAnnotationTypeOneOf()), "m.annotation");
    EXPECT_EQ(pathSegmentText(LoginPassword::MLoginPasswordTypeOneOf()), "m.login.password");
    EXPECT_EQ(queryParamText(LoginPassword::MLoginPasswordTypeOneOf()), "m.login.password");
}

TEST(MEventTypesEnum, BoundsAndSteps) {
    // Static assertions require the bounds to be usable in constant expressions, besides having
    // these values.
    static_assert(minBound<MEventType>() == MAnnotationType);
    static_assert(maxBound<MEventType>() == MLoginPasswordType);
    // Tags count from 0 in the order annotation, reaction, room message, login password.
    EXPECT_EQ(fromEnum(MRoomMessageType), 2);
    EXPECT_EQ(toEnum<MEventType>(3), MLoginPasswordType);
    EXPECT_EQ(succ(MAnnotationType), MReactionType);
    EXPECT_EQ(pred(MLoginPasswordType), MRoomMessageType);
}

// The smallest 64-bit tag checks that the range test sees the whole number: its low 32 bits are
// all zero, so cutting it to 32 bits first would give the valid tag 0. The message must also print
// it in full.
TEST(MEventTypesEnum, PartialOperationsFailWithProgramErrors) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { succ(MLoginPasswordType); }, "succ{MEventType}: tried to take `succ' of last tag in enumeration"},
        {[] { pred(MAnnotationType); }, "pred{MEventType}: tried to take `pred' of first tag in enumeration"},
        {[] { toEnum<MEventType>(4); }, "toEnum{MEventType}: tag (4) is outside of enumeration's range (0,3)"},
        {[] { toEnum<MEventType>(-1); }, "toEnum{MEventType}: tag (-1) is outside of enumeration's range (0,3)"},
        {[] { toEnum<MEventType>(std::numeric_limits<std::int64_t>::min()); },
         "toEnum{MEventType}: tag (-9223372036854775808) is outside of enumeration's range (0,3)"},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            // This failure is not fatal, so the remaining cases still run. An exception of another
            // type is not caught here and would end the test.
            ADD_FAILURE() << "no error for: " << message;
        } catch (const ProgramError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(MEventTypesEnum, Ranges) {
    using V = std::vector<MEventType>;
    EXPECT_EQ(enumFrom(MRoomMessageType), (V{MRoomMessageType, MLoginPasswordType}));
    EXPECT_EQ(enumFromTo(MLoginPasswordType, MAnnotationType), V{});
    EXPECT_EQ(enumFromTo(MReactionType, MReactionType), V{MReactionType});
    // Tags 3 then 2 give step -1, and without a limit the range runs down to the first value: 3,
    // 2, 1, 0.
    EXPECT_EQ(enumFromThen(MLoginPasswordType, MRoomMessageType),
              (V{MLoginPasswordType, MRoomMessageType, MReactionType, MAnnotationType}));
    // Step +2 gives 0 and 2; the next tag, 4, is past the last one, 3, so the range stops without
    // an error.
    EXPECT_EQ(enumFromThen(MAnnotationType, MRoomMessageType), (V{MAnnotationType, MRoomMessageType}));
    // The second value sets the step but is not itself promised: with limit 1, tag 0 is kept and
    // tag 2 is already beyond it.
    EXPECT_EQ(enumFromThenTo(MAnnotationType, MRoomMessageType, MReactionType), V{MAnnotationType});
    // Step -2 gives 3 and 1. The next would be -1, below the limit 0, so the limit itself is not
    // reached.
    EXPECT_EQ(enumFromThenTo(MLoginPasswordType, MReactionType, MAnnotationType),
              (V{MLoginPasswordType, MReactionType}));
    // The limit lies on the wrong side of the start for the step's direction: going up from 1 to 0
    // here, and down from 1 to 2 in the next check. Both are empty.
    EXPECT_EQ(enumFromThenTo(MReactionType, MLoginPasswordType, MAnnotationType), V{});
    EXPECT_EQ(enumFromThenTo(MReactionType, MAnnotationType, MRoomMessageType), V{});
    // A zero step would never end; it is refused unless the range is empty anyway.
    EXPECT_THROW(enumFromThen(MReactionType, MReactionType), std::invalid_argument);
    // The limit 3 is not below the start 1, so a zero step would repeat the start for ever and is
    // refused. With start 2 and limit 0 the range is empty before the step matters.
    EXPECT_THROW(enumFromThenTo(MReactionType, MReactionType, MLoginPasswordType), std::invalid_argument);
    EXPECT_EQ(enumFromThenTo(MRoomMessageType, MRoomMessageType, MAnnotationType), V{});
}

}  // namespace
}  // namespace corvane::matrixapi
