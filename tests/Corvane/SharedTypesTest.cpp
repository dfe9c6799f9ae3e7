/*
 * Checks how the identifier, duration and retry types become text and come back: parsers, JSON,
 * debug renderings, URL and header forms, random transaction IDs and unit conversions. Many tests
 * walk a table in which one row is an input with its exact output or failure message, so a change
 * of wording in the library shows up here. Small builders make the expected values directly,
 * without going through the parsers under test. The random-source tests replace the kernel call
 * with a script held at namespace scope, which has to be loaded before each draw.
 */
#include "Corvane/SharedTypes.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

namespace corvane {
namespace {

// Builds the value without the parser, so a test can also make forms that the parser never yields,
// such as an empty home server. Returning RoomId rather than the alternative lets results be
// compared directly with parsed ones.
RoomId located(std::string localId, std::string homeServer) {
    return LocatedRoomId{std::move(localId), HomeServer{std::move(homeServer)}};
}
RoomId serverless(std::string id) { return ServerlessRoomId{std::move(id)}; }
Mxid mxid(std::string user, std::string server) { return Mxid{Username{std::move(user)}, HomeServer{std::move(server)}}; }

// The message and rendered path of a failed decoding.
struct DecodeFailure {
    std::string message;
    std::string path;
};

// Runs the callable and turns its JsonDecodeError into values that can be compared. An exception
// of another type is not caught here and fails the test through GoogleTest.
template <class F>
DecodeFailure decodeFailure(F&& decode) {
    try {
        decode();
    } catch (const json::JsonDecodeError& e) {
        return {e.message(), json::renderPath(e.path())};
    }
    // ADD_FAILURE records the failure and goes on, which a function returning a value needs, as
    // FAIL expands to a plain return. The empty result then differs from the messages the callers
    // expect.
    ADD_FAILURE() << "decoding succeeded";
    return {};
}

// ---------------------------------------------------------------------------------------------
// Equality

TEST(SharedTypesEquality, ComparesExactlyAndKeepsRoomIdFormsApart) {
    // The same local ID with and without a server makes two different room IDs, as they are
    // different alternatives.
    EXPECT_NE(located("abc", "s"), serverless("abc"));
    EXPECT_NE(located("abc", "s1"), located("abc", "s2"));
    EXPECT_EQ(located("abc", "s"), located("abc", "s"));
    EXPECT_NE(mxid("Alice", "s"), mxid("alice", "s"));
    // Host names ignore case in DNS, but the comparison here is by bytes.
    EXPECT_NE(mxid("alice", "S"), mxid("alice", "s"));
    // Precomposed é against e + combining acute: they look alike but are different texts.
    EXPECT_NE(Username{"\xC3\xA9"}, Username{"e\xCC\x81"});
    EXPECT_EQ(EventToken{""}, EventToken{""});
    // 30 seconds times 1,000,000 gives the 30,000,000 microseconds on the left.
    EXPECT_EQ(RetryDelay{Microseconds{30000000}}, RetryDelay{secondsToMicroseconds(Seconds{30})});
}

// ---------------------------------------------------------------------------------------------
// Room ID text form

struct RoomIdCase {
    std::string text;
    // Empty means that the parser must refuse the text.
    std::optional<RoomId> expected;
    std::string message;  // when expected is empty
};

TEST(SharedTypesRoomIdParser, AcceptsAndRefusesAsSpecified) {
    // The located form is tried first and splits at the first colon, so "!abc:server:443" keeps
    // its port in the server. If either side of the colon would be empty, the text falls back to
    // the serverless form, which takes the colon into the ID: "!abc:" gives "abc:". That form
    // stops at the next '!', so "!a!b" leaves input over and ends in "endOfInput", while "!!a" has
    // an empty ID. White space is never trimmed.
    const std::vector<RoomIdCase> cases = {
        {"!abc:server", located("abc", "server"), ""},
        {"!abc:server:443", located("abc", "server:443"), ""},
        {"!abc", serverless("abc"), ""},
        {"!abc:", serverless("abc:"), ""},
        {"!:b", serverless(":b"), ""},
        {"!:", serverless(":"), ""},
        {"!!a:b", located("!a", "b"), ""},
        {"!a!b:c", located("a!b", "c"), ""},
        {"!a:b!c", located("a", "b!c"), ""},
        {"! :b", located(" ", "b"), ""},
        {"!abc:server \n", located("abc", "server \n"), ""},
        {"!\xC3\xA9\xE2\x82\xAC:\xF0\x9F\x91\x8D", located("\xC3\xA9\xE2\x82\xAC", "\xF0\x9F\x91\x8D"), ""},
        {"!\xF0\x9F\x91\x8D", serverless("\xF0\x9F\x91\x8D"), ""},
        {"", std::nullopt, "not enough input"},
        {"abc", std::nullopt, "string"},
        {":abc", std::nullopt, "string"},
        {" !abc:server", std::nullopt, "string"},
        {"!", std::nullopt, "Failed reading: Empty >=12 room id"},
        {"!!", std::nullopt, "Failed reading: Empty >=12 room id"},
        {"!!a", std::nullopt, "Failed reading: Empty >=12 room id"},
        {"!a!b", std::nullopt, "endOfInput"},
        {"!a!", std::nullopt, "endOfInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = roomIdParser(c.text);
        if (c.expected) {
            // ASSERT ends the test here, before value() is asked of a refused result.
            ASSERT_TRUE(result.ok()) << result.message();
            EXPECT_EQ(result.value(), *c.expected);
            // Each accepted text must render back byte for byte, whichever of the two forms it was
            // read as.
            EXPECT_EQ(roomIdToText(result.value()), c.text);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.message(), c.message);
        }
    }
}

// Called alone, the located parser shows the reasons that roomIdParser hides by going on to the
// serverless form: "!:b" is refused here but accepted there as the ID ":b".
TEST(SharedTypesRoomIdParser, LocatedFormReportsItsOwnReasons) {
    EXPECT_EQ(locatedRoomIdParser("!:b").message(), "Failed reading: Empty id");
    EXPECT_EQ(locatedRoomIdParser("!abc").message(), "not enough input");
    EXPECT_EQ(locatedRoomIdParser("!abc:").message(), "Failed reading: Empty home server");
}

// Rendering does not validate, so a hand-built value need not survive a round trip. A located ID
// with an empty server renders as "!abc:", which reads back as the serverless ID "abc:".
TEST(SharedTypesRoomIdParser, RendersBuiltValuesWithoutChecking) {
    EXPECT_EQ(roomIdToText(located("abc", "")), "!abc:");
    EXPECT_EQ(roomIdParser("!abc:").value(), serverless("abc:"));
}

// ---------------------------------------------------------------------------------------------
// MXID text form

struct MxidCase {
    std::string text;
    std::optional<Mxid> expected;
    // Compared only when expected is empty; the accepted rows leave it blank.
    std::string message;
};

TEST(SharedTypesMxidParser, AcceptsAndRefusesAsSpecified) {
    // The split is at the first colon, so "@alice::server" has the server ":server". Unlike room
    // IDs there is no second form to fall back to, and "@alice:" is refused. The username is
    // checked before the colon is looked for: "@" reports an empty username, "@alice" a lack of
    // input.
    const std::vector<MxidCase> cases = {
        {"@alice:server", mxid("alice", "server"), ""},
        {"@alice:server:8448", mxid("alice", "server:8448"), ""},
        {"@alice::server", mxid("alice", ":server"), ""},
        {"@@alice:server", mxid("@alice", "server"), ""},
        {"@A Lice:server\n", mxid("A Lice", "server\n"), ""},
        {"@\xC3\xA9:\xF0\x9F\x91\x8D", mxid("\xC3\xA9", "\xF0\x9F\x91\x8D"), ""},
        {"", std::nullopt, "not enough input"},
        {" @alice:server", std::nullopt, "string"},
        {"alice:server", std::nullopt, "string"},
        {"@", std::nullopt, "Failed reading: Empty username"},
        {"@:server", std::nullopt, "Failed reading: Empty username"},
        {"@alice", std::nullopt, "not enough input"},
        {"@alice:", std::nullopt, "Failed reading: Empty home server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = mxidParser(c.text);
        if (c.expected) {
            ASSERT_TRUE(result.ok()) << result.message();
            EXPECT_EQ(result.value(), *c.expected);
            // An accepted MXID also renders back to exactly the text it came from.
            EXPECT_EQ(mxidToText(result.value()), c.text);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.message(), c.message);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// JSON reading

struct DecodeCase {
    std::string json;
    std::string message;
    // The root by default; rows that fail inside a list override it with the element's position,
    // such as "$[1]".
    std::string path = "$";
};

TEST(SharedTypesJsonDecode, RoomIdFailuresCarryTheParserMessageOrTheKind) {
    // A JSON string that is not a room ID carries the text parser's own message, while a value of
    // another kind gets a message naming the kind met. Both are reported at the root, as there is
    // no enclosing list or object.
    const std::vector<DecodeCase> cases = {
        {R"("")", "not enough input"},
        {R"("abc")", "string"},
        {R"("!")", "Failed reading: Empty >=12 room id"},
        {R"("!!")", "Failed reading: Empty >=12 room id"},
        {R"("!a!b")", "endOfInput"},
        {"42", "expected RoomId, but encountered Number"},
        {"null", "expected RoomId, but encountered Null"},
        {"true", "expected RoomId, but encountered Boolean"},
        {"{}", "expected RoomId, but encountered Object"},
        {R"(["!abc"])", "expected RoomId, but encountered Array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto failure = decodeFailure([&] { parseJsonRoomId(json::parse(c.json)); });
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.path, c.path);
    }
    // Decoding goes through the same fallback as the text parser, so a trailing colon again
    // becomes part of a serverless ID.
    EXPECT_EQ(parseJsonRoomId(json::parse(R"("!abc:server")")), located("abc", "server"));
    EXPECT_EQ(parseJsonRoomId(json::parse(R"("!abc:")")), serverless("abc:"));
}

TEST(SharedTypesJsonDecode, ListsStopAtTheFirstFailingElement) {
    EXPECT_EQ(parseJsonRoomIdList(json::parse("[]")), std::vector<RoomId>{});
    EXPECT_EQ(parseJsonRoomIdList(json::parse(R"(["!abc:server","!xyz"])")),
              (std::vector<RoomId>{located("abc", "server"), serverless("xyz")}));
    EXPECT_EQ(parseJsonMxidList(json::parse(R"(["@a:s","@b:t"])")), (std::vector<Mxid>{mxid("a", "s"), mxid("b", "t")}));

    // Each row pairs a decoder with its case; the lambdas drop the result, so that decoders of
    // different types share one function type. In the first row both 7 and "c" are invalid, and
    // only the failure at index 1 is reported.
    const std::vector<std::pair<std::function<void(const json::Value&)>, DecodeCase>> cases = {
        {[](const json::Value& v) { parseJsonRoomIdList(v); },
         {R"(["!a:b",7,"c"])", "expected RoomId, but encountered Number", "$[1]"}},
        {[](const json::Value& v) { parseJsonRoomIdList(v); },
         {R"("!a:b")", "parsing [] failed, expected Array, but encountered String"}},
        {[](const json::Value& v) { parseJsonMxidList(v); },
         {R"(["@a:s",42])", "expected Mxid, but encountered Number", "$[1]"}},
        {[](const json::Value& v) { parseJsonMxidList(v); },
         {"{}", "parsing [] failed, expected Array, but encountered Object"}},
    };
    for (const auto& [decode, c] : cases) {
        SCOPED_TRACE(c.json);
        const auto failure = decodeFailure([&] { decode(json::parse(c.json)); });
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.path, c.path);
    }
}

TEST(SharedTypesJsonDecode, MxidReadsStringsOnlyThroughTheParser) {
    EXPECT_EQ(parseJsonMxid(json::parse(R"("\u0040alice:server")")), mxid("alice", "server"));
    EXPECT_EQ(decodeFailure([] { parseJsonMxid(json::parse(R"("alice:server")")); }).message, "string");
    EXPECT_EQ(decodeFailure([] { parseJsonMxid(json::parse("42")); }).message, "expected Mxid, but encountered Number");
    EXPECT_EQ(decodeFailure([] { parseJsonMxid(json::parse("null")); }).message, "expected Mxid, but encountered Null");
    EXPECT_EQ(decodeFailure([] { parseJsonMxid(json::parse("true")); }).message,
              "expected Mxid, but encountered Boolean");
}

TEST(SharedTypesJsonDecode, TextWrappersAndTransactionIds) {
    EXPECT_EQ(parseJsonEventToken(json::parse(R"("")")), EventToken{""});
    // The expected literal is split in two because a hex escape takes in every hex digit that
    // follows: without the break, the 'c' of "cret" would join \xA9.
    EXPECT_EQ(parseJsonAccessToken(json::parse(R"("s\u00e9cret")")), AccessToken{"s\xC3\xA9" "cret"});
    // The plain text wrappers report the kind they expected as Text, not under their own type
    // name, unlike Mxid and RoomId above.
    EXPECT_EQ(decodeFailure([] { parseJsonUsername(json::parse("1")); }).message,
              "parsing Text failed, expected String, but encountered Number");
    EXPECT_EQ(decodeFailure([] { parseJsonHomeServer(json::parse("[]")); }).message,
              "parsing Text failed, expected String, but encountered Array");

    const std::string text = "0123abcd-4567-89ab-cdef-0123456789ab";
    const TransactionId id = parseJsonTransactionId(json::Value(text));
    EXPECT_EQ(json::encode(toJson(id)), "\"" + text + "\"");
    // Upper-case digits give an equal ID, so two spellings of one UUID cannot pass for two
    // transactions.
    EXPECT_EQ(parseJsonTransactionId(json::Value("0123ABCD-4567-89AB-CDEF-0123456789AB")), id);
    // All 32 digits are there, but without dashes the text is refused.
    EXPECT_EQ(decodeFailure([] { parseJsonTransactionId(json::Value("0123abcd456789abcdef0123456789ab")); }).message,
              "invalid UUID");
    EXPECT_EQ(decodeFailure([] { parseJsonTransactionId(json::Value("")); }).message, "invalid UUID");
    EXPECT_EQ(decodeFailure([] { parseJsonTransactionId(json::parse("{}")); }).message,
              "parsing UUID failed, expected String, but encountered Object");
}

TEST(SharedTypesJsonDecode, ErrorTextNamesThePath) {
    try {
        parseJsonRoomIdList(json::parse(R"(["!a:b","!x!y"])"));
        FAIL() << "decoding succeeded";
    } catch (const json::JsonDecodeError& e) {
        // The full text joins the path and the message. The second element, at index 1, stops at
        // its inner '!' and leaves "!y" unread.
        EXPECT_STREQ(e.what(), "Error in $[1]: endOfInput");
    }
}

TEST(SharedTypesUuid, ParsesOnlyTheDashedForm) {
    const std::vector<std::string> bad = {
        "0123abcd-4567-89ab-cdef-0123456789a",    // one digit short
        "0123abcd-4567-89ab-cdef-0123456789abc",  // one digit long
        "0123abcd-4567-89ab-cdef_0123456789ab",   // wrong separator
        "0123abc-d4567-89ab-cdef-0123456789ab",   // dash misplaced
        "0123abcg-4567-89ab-cdef-0123456789ab",   // not hexadecimal
        "{0123abcd-4567-89ab-cdef-0123456789a}",
    };
    for (const auto& text : bad) EXPECT_FALSE(parseUuid(text)) << text;
    // The version digit here is 9 and the variant digit 7, and the text still parses: only the
    // shape is checked, whereas IDs drawn by newTransactionId must be version 4.
    const auto uuid = parseUuid("FFEEDDCC-BBAA-9988-7766-554433221100");
    ASSERT_TRUE(uuid);
    // The bytes are stored in the order of the text, first pair at index 0 and last pair at index
    // 15.
    EXPECT_EQ(uuid->bytes[0], 0xFF);
    EXPECT_EQ(uuid->bytes[15], 0x00);
    EXPECT_EQ(uuidToText(*uuid), "ffeeddcc-bbaa-9988-7766-554433221100");
}

// ---------------------------------------------------------------------------------------------
// JSON writing

TEST(SharedTypesJsonEncode, IdentifiersAreStringsOfTheirTextForm) {
    EXPECT_EQ(roomIdToJSONText(located("abc", "server")), R"("!abc:server")");
    EXPECT_EQ(roomIdToJSONText(serverless("abc")), R"("!abc")");
    EXPECT_EQ(roomIdListToJSONText({}), "[]");
    EXPECT_EQ(mxidListToJSONText({}), "[]");
    EXPECT_EQ(roomIdListToJSONText({located("a", "s"), serverless("b")}), R"(["!a:s","!b"])");
    // Lists keep their order and their duplicates: "@a:s" is written twice.
    EXPECT_EQ(mxidListToJSONText({mxid("a", "s"), mxid("b", "s"), mxid("a", "s")}), R"(["@a:s","@b:s","@a:s"])");
    EXPECT_EQ(mxidToJSONText(mxid("a\"b\\c\b\f/\xC3\xA9\t", "s:8448")), "\"@a\\\"b\\\\c\\u0008\\u000c/\xC3\xA9\\t:s:8448\"");
    EXPECT_EQ(json::encode(toJson(EventId{"$e\n"})), R"("$e\n")");
}

TEST(SharedTypesJsonEncode, RoundTripsRoomIdsAndMxids) {
    // Both helpers return RoomId, which gives the braced list the single element type it needs.
    // The quote and the control character \x01 have to be escaped on the way out and restored on
    // the way in.
    for (const auto& r : {located("a\"b", "s:1"), serverless("x/y\x01")})
        EXPECT_EQ(parseJsonRoomId(json::parse(roomIdToJSONText(r))), r);
    const Mxid m = mxid("\xC3\xA9 x", "s");
    EXPECT_EQ(parseJsonMxid(json::parse(mxidToJSONText(m))), m);
}

TEST(SharedTypesJsonEncode, CountsAreIntegers) {
    EXPECT_EQ(json::encode(toJson(Seconds{-5})), "-5");
    EXPECT_EQ(json::encode(toJson(Milliseconds{0})), "0");
    // The JSON number carries no unit. A retry delay is written in microseconds, so this is 30
    // seconds, while the events time-out below is written in seconds.
    EXPECT_EQ(json::encode(toJson(RetryDelay{Microseconds{30000000}})), "30000000");
    EXPECT_EQ(json::encode(toJson(EventsTimeout{Seconds{60}})), "60");
    // The largest unsigned 64-bit value fits neither a signed 64-bit integer nor, exactly, a
    // double, so a conversion through either would change the digits.
    EXPECT_EQ(json::encode(toJson(RetryLimit{std::numeric_limits<std::uint64_t>::max()})), "18446744073709551615");
}

// ---------------------------------------------------------------------------------------------
// Debug renderings

TEST(SharedTypesShow, RendersRecordsAndConstructors) {
    // Left without an initialiser, so the zeros expected below depend on Uuid setting its bytes by
    // default.
    Uuid zero;
    // The renderings follow Haskell's derived Show. A character outside ASCII is escaped by its
    // decimal code point, not by its UTF-8 bytes: é is U+00E9, hence \233. Lists have no space
    // after the comma, and a negative number in a record field gets no parentheses.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {show(Username{"abc"}), R"(Username {unUsername = "abc"})"},
        {show(Username{""}), R"(Username {unUsername = ""})"},
        {show(HomeServer{"abc"}), R"(HomeServer {unHomeServer = "abc"})"},
        {show(EventId{"abc"}), R"(EventId {unEventId = "abc"})"},
        {show(EventToken{"a\"b"}), R"(EventToken {unEventToken = "a\"b"})"},
        {show(FilterId{"\xC3\xA9"}), R"(FilterId {unFilterId = "\233"})"},
        {show(mxid("abc", "abc")),
         R"(Mxid {mxidUsername = Username {unUsername = "abc"}, mxidHomeServer = HomeServer {unHomeServer = "abc"}})"},
        {show(located("abc", "abc")), R"(LocatedRoomId "abc" (HomeServer {unHomeServer = "abc"}))"},
        {show(serverless("abc")), R"(ServerlessRoomId "abc")"},
        {show(TransactionId{zero}), "TransactionId {unTransactionId = 00000000-0000-0000-0000-000000000000}"},
        {show(Milliseconds{-250}), "Milliseconds {unMilliseconds = -250}"},
        {show(Seconds{0}), "Seconds {unSeconds = 0}"},
        {show(RetryLimit{10}), "RetryLimit {unRetryLimit = 10}"},
        {show(RetryDelay{Microseconds{500}}), "RetryDelay {unRetryDelay = Microseconds {unMicroseconds = 500}}"},
        {show(EventsTimeout{Seconds{60}}), "EventsTimeout {unEventsTimeout = Seconds {unSeconds = 60}}"},
        {show(std::vector<EventId>{EventId{"abc"}, EventId{"abc"}}),
         R"([EventId {unEventId = "abc"},EventId {unEventId = "abc"}])"},
        {show(std::vector<RoomId>{located("a", "s"), serverless("b")}),
         R"([LocatedRoomId "a" (HomeServer {unHomeServer = "s"}),ServerlessRoomId "b"])"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(SharedTypesShow, ParenthesisesOnlyAtConstructorArgumentPrecedence) {
    // Renders a value at a given precedence, which show alone does not let the caller choose.
    auto at = [](int prec, const auto& value) {
        std::string out;
        showsPrec(out, prec, value);
        return out;
    };
    // The threshold lies between 10 and 11: the same value is bare at 10 and in parentheses at 11,
    // the precedence of a constructor's argument. Record forms follow the same rule.
    EXPECT_EQ(at(10, located("abc", "abc")), R"(LocatedRoomId "abc" (HomeServer {unHomeServer = "abc"}))");
    EXPECT_EQ(at(11, located("abc", "abc")), R"((LocatedRoomId "abc" (HomeServer {unHomeServer = "abc"})))");
    EXPECT_EQ(at(11, serverless("abc")), R"((ServerlessRoomId "abc"))");
    EXPECT_EQ(at(11, RetryDelay{Microseconds{-1}}), "(RetryDelay {unRetryDelay = Microseconds {unMicroseconds = -1}})");
    EXPECT_EQ(at(11, mxid("a", "b")),
              R"((Mxid {mxidUsername = Username {unUsername = "a"}, mxidHomeServer = HomeServer {unHomeServer = "b"}}))");
    // Just renders its content as an argument, so the event ID is in parentheses although the
    // whole is shown at 0.
    EXPECT_EQ(at(0, std::optional<EventId>(EventId{"e"})), R"(Just (EventId {unEventId = "e"}))");
}

TEST(SharedTypesShow, SecretsShowOnlyTheMask) {
    // The expected text is built from the library's constant, so the test holds whatever the mask
    // is.
    const std::string mask(secretMask);
    EXPECT_EQ(show(Password{"hunter2"}), "Password {unPassword = " + mask + "}");
    EXPECT_EQ(show(AccessToken{"syt_x"}), "AccessToken {unAccessToken = " + mask + "}");
    // An empty password must look like a filled one, or the rendering would tell whether one was
    // set.
    EXPECT_EQ(show(Password{""}), show(Password{"hunter2"}));
    EXPECT_EQ(show(std::vector<AccessToken>{AccessToken{"a"}, AccessToken{""}}),
              "[AccessToken {unAccessToken = " + mask + "},AccessToken {unAccessToken = " + mask + "}]");
    // A secret nested in another value is rendered through showsPrec, so the mask has to hold on
    // that road too.
    std::string out;
    showsPrec(out, 11, Password{"hunter2"});
    EXPECT_EQ(out, "(Password {unPassword = " + mask + "})");
}

// ---------------------------------------------------------------------------------------------
// URL and header forms

TEST(SharedTypesUrlForms, PercentEncodingKeepsOnlyItsSafeBytes) {
    struct Case {
        // The input, then its encoding as a path segment and as a query value.
        std::string text, path, query;
    };
    // Both encoders keep letters, digits and "-_.~" and write other bytes as '%' with two
    // upper-case hex digits. The path also keeps "+@&=$," and the colon, which the query must
    // encode. The work is done byte by byte, so the lone \xAB, which is not valid UTF-8, is
    // encoded like any other. Text that is already encoded is encoded again: "%2E" becomes
    // "%252E".
    const std::vector<Case> cases = {
        {"+@&=$,", "+@&=$,", "%2B%40%26%3D%24%2C"},
        {"-_.~", "-_.~", "-_.~"},
        {"aZ09", "aZ09", "aZ09"},
        {" /%?#", "%20%2F%25%3F%23", "%20%2F%25%3F%23"},
        {"!'()*;", "%21%27%28%29%2A%3B", "%21%27%28%29%2A%3B"},
        {":", ":", "%3A"},
        {"\n\x7F\xAB", "%0A%7F%AB", "%0A%7F%AB"},
        {"\xC3\xA9", "%C3%A9", "%C3%A9"},
        {"\xF0\x9F\x91\x8D", "%F0%9F%91%8D", "%F0%9F%91%8D"},
        {"", "", ""},
        // Only a segment that is all of "." or ".." would be removed as a dot segment.
        {".", "%2E", "."},
        {"..", "%2E%2E", ".."},
        {"...", "...", "..."},
        {"a.b", "a.b", "a.b"},
        {"./", ".%2F", ".%2F"},
        {".. ", "..%20", "..%20"},
        {"%2E", "%252E", "%252E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncodePathSegment(c.text), c.path) << c.text;
        EXPECT_EQ(percentEncodeQueryValue(c.text), c.query) << c.text;
    }
}

TEST(SharedTypesUrlForms, RoomIdsAndMxids) {
    const RoomId r = located("abc", "server");
    EXPECT_EQ(pathSegmentText(r), "!abc:server");
    EXPECT_EQ(queryParamText(r), "!abc:server");
    // The text forms above are raw. In the encoded ones '!' becomes %21 in both places, but the
    // colon is kept in a path and becomes %3A in a query.
    EXPECT_EQ(encodedPathSegment(r), "%21abc:server");
    EXPECT_EQ(encodedQueryParam(r), "%21abc%3Aserver");
    EXPECT_EQ(headerValue(r), "!abc:server");
    EXPECT_EQ(encodedPathSegment(serverless("abc")), "%21abc");
    EXPECT_EQ(encodedPathSegment(located("abc", "server:443")), "%21abc:server:443");
    EXPECT_EQ(encodedQueryParam(located("abc", "server:443")), "%21abc%3Aserver%3A443");
    // A header carries the raw UTF-8 bytes, with no percent-encoding.
    EXPECT_EQ(headerValue(located("\xC3\xA9", "s")), "!\xC3\xA9:s");

    const Mxid m = mxid("alice", "server:8448");
    EXPECT_EQ(pathSegmentText(m), "@alice:server:8448");
    EXPECT_EQ(queryParamText(m), "@alice:server:8448");
    // A path segment keeps '@' where it has to encode the '!' of a room ID, so the whole MXID
    // stays readable there.
    EXPECT_EQ(encodedPathSegment(m), "@alice:server:8448");
    EXPECT_EQ(encodedQueryParam(m), "%40alice%3Aserver%3A8448");
    EXPECT_EQ(headerValue(m), "@alice:server:8448");
    EXPECT_EQ(encodedPathSegment(mxid("a b/\xC3\xA9", "s")), "@a%20b%2F%C3%A9:s");
}

TEST(SharedTypesUrlForms, HeaderValuesRefuseLineBreaksAndNul) {
    // A line break would end the header and let the rest of the ID stand as a header of its own,
    // so the value is refused, not escaped.
    EXPECT_THROW(headerValue(located("a\r\nX-Injected: 1", "s")), std::invalid_argument);
    EXPECT_THROW(headerValue(serverless("a\n")), std::invalid_argument);
    // The explicit length 2 keeps the NUL in the string; built from the literal alone, it would
    // end before it and nothing would be refused.
    EXPECT_THROW(headerValue(mxid("a", std::string("s\0", 2))), std::invalid_argument);
    // A tab is a control character too, but it passes unchanged.
    EXPECT_EQ(headerValue(mxid("a\t", "s")), "@a\t:s");
}

TEST(SharedTypesUrlForms, OtherRequestParameters) {
    EXPECT_EQ(encodedQueryParam(EventToken{"s72_4:9"}), "s72_4%3A9");
    EXPECT_EQ(encodedPathSegment(EventToken{"s72_4:9"}), "s72_4:9");
    EXPECT_EQ(queryParamText(EventToken{"a b"}), "a b");
    EXPECT_EQ(encodedPathSegment(FilterId{"f/1"}), "f%2F1");
    EXPECT_EQ(encodedQueryParam(Milliseconds{60000}), "60000");
    // The minus sign is among the bytes a query keeps, so negative counts need no encoding.
    EXPECT_EQ(encodedQueryParam(Milliseconds{-5}), "-5");
    const TransactionId id{*parseUuid("0123abcd-4567-89ab-cdef-0123456789ab")};
    // A UUID's text has only hex digits and dashes, so its path and query forms are the same.
    EXPECT_EQ(encodedPathSegment(id), "0123abcd-4567-89ab-cdef-0123456789ab");
    EXPECT_EQ(encodedQueryParam(id), "0123abcd-4567-89ab-cdef-0123456789ab");
}

// ---------------------------------------------------------------------------------------------
// Transaction IDs

void expectVersion4Text(const std::string& text) {
    // The length is asserted first because the fixed positions below are indexed without a further
    // check. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], '-') << text;
        else
            EXPECT_NE(std::string_view("0123456789abcdef").find(text[i]), std::string_view::npos) << text;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
    // variant fixes the top two bits to 10 and leaves the digits 8, 9, a and b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
}

TEST(SharedTypesTransactionId, DrawsDistinctVersion4Uuids) {
    std::set<std::string> seen;
    // These draws use the real random source. With 122 random bits in each ID a repeat among 64 is
    // practically impossible, so a smaller set points to a broken source.
    for (int i = 0; i < 64; ++i) {
        const std::string text = uuidToText(newTransactionId().unTransactionId);
        expectVersion4Text(text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

// Scripted kernel calls: each test sets the script and the call plays it back.
struct Step {
    long result;  // bytes to write (0xAB each), or -1
    int error;    // errno when result is -1
};
// Kept at namespace scope because the scripted call is a plain function, with no object to hold
// its state.
std::vector<Step> script;
std::size_t scriptPos = 0;

// Answers as getrandom does: the number of bytes written, which may be fewer than asked, or -1
// with the reason in errno.
long scriptedGetRandom(void* buffer, std::size_t length, unsigned) {
    // A call past the end of the script fails with EIO, so a caller that asks once too often gets
    // an error, not bytes the test never planned.
    if (scriptPos >= script.size()) {
        errno = EIO;
        return -1;
    }
    const Step step = script[scriptPos++];
    if (step.result < 0) {
        errno = step.error;
        return -1;
    }
    // A step longer than the request is cut to it, so the script cannot write past the caller's
    // buffer.
    const auto n = std::min(static_cast<std::size_t>(step.result), length);
    std::memset(buffer, 0xAB, n);
    return static_cast<long>(n);
}

class SharedTypesRandomSource : public ::testing::Test {
protected:
    // Rewinds the position with each new script, so one test can play several in turn and
    // leftovers from an earlier one do not count.
    void play(std::vector<Step> steps) {
        script = std::move(steps);
        scriptPos = 0;
    }
    // GoogleTest builds a new fixture for each test, so the device files of one test are not
    // shared with another.
    e2e::TempDir dir;
};

TEST_F(SharedTypesRandomSource, RetriesInterruptionsAndContinuesShortReads) {
    // The two reads give 5 + 11 = 16 bytes, a whole UUID, with an interruption before each of
    // them.
    play({{-1, EINTR}, {5, 0}, {-1, EINTR}, {11, 0}});
    // The device path does not exist, so the bytes can only have come from the scripted call.
    const auto id = detail::newTransactionIdUsing(scriptedGetRandom, "/nonexistent");
    EXPECT_EQ(scriptPos, 4u);
    // All bytes are 0xAB except where the version is set: byte 6 becomes 0x4B. Byte 8 starts with
    // the bits 10 already, so setting the variant leaves it as it is.
    EXPECT_EQ(uuidToText(id.unTransactionId), "abababab-abab-4bab-abab-abababababab");
}

TEST_F(SharedTypesRandomSource, FallsBackToTheDeviceWithoutTheSystemCall) {
    // The file holds more than the 16 bytes needed; the expected ID has no trace of "tail".
    const auto device = dir.write("urandom", std::string(16, '\xFF') + "tail");
    // ENOSYS is the answer of a kernel that lacks the call, and it sends the draw to the device
    // file.
    play({{-1, ENOSYS}});
    const auto id = detail::newTransactionIdUsing(scriptedGetRandom, device.c_str());
    // From bytes of 0xFF, the version makes byte 6 0x4F and the variant makes byte 8 0xBF.
    EXPECT_EQ(uuidToText(id.unTransactionId), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST_F(SharedTypesRandomSource, FailsRatherThanReturnAPartialIdentifier) {
    play({{-1, EIO}});
    EXPECT_THROW(detail::newTransactionIdUsing(scriptedGetRandom, "/nonexistent"), std::system_error);
    // Eight bytes have arrived when the call fails; half an ID must not be returned with the rest
    // unfilled.
    play({{8, 0}, {-1, EFAULT}});
    EXPECT_THROW(detail::newTransactionIdUsing(scriptedGetRandom, "/nonexistent"), std::system_error);
    // With no system call and no device there is no source left, which is an error too.
    play({{-1, ENOSYS}});
    EXPECT_THROW(detail::newTransactionIdUsing(scriptedGetRandom, (dir / "missing").c_str()), std::system_error);
    // Ten bytes are fewer than the sixteen needed, so the end of the file counts as a failure of
    // the source.
    const auto shortDevice = dir.write("short", std::string(10, 'x'));
    play({{-1, ENOSYS}});
    try {
        detail::newTransactionIdUsing(scriptedGetRandom, shortDevice.c_str());
        FAIL() << "a short device gave an identifier";
    } catch (const std::system_error& e) {
        // Only the fixed part is searched for, as system_error adds the description of its error
        // code to the text.
        EXPECT_NE(std::string(e.what()).find("cannot draw a transaction ID: random source failed"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// Durations

TEST(SharedTypesFormatMicroseconds, RoundsTheShortestDigitsHalfToEven) {
    // The count is divided into seconds as a double, written with the fewest digits that identify
    // that double, and those digits are rounded to three places, ties to even: 1500 is 0.0015 and
    // gives 0.002, and 2500 is 0.0025 and gives 0.002 too. The sign stays even when the digits
    // round to zero. The largest count ends in .775807, which would round to .776, but its double
    // has the shortest digits .775.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {30000000, "30.000"},
        {0, "0.000"},
        {1, "0.000"},
        {500, "0.000"},
        {501, "0.001"},
        {1500, "0.002"},
        {2500, "0.002"},
        {3500, "0.004"},
        {999499, "0.999"},
        {999500, "1.000"},
        {1234567, "1.235"},
        {1000500, "1.000"},
        {1001500, "1.002"},
        {-400, "-0.000"},
        {-500, "-0.000"},
        {-1500000, "-1.500"},
        {9007199254740993, "9007199254.741"},
        {123456789012345678, "123456789012.346"},
        // The double is 8796496149037.9609375, its shortest digits 8796496149037.96.
        {8796496149037960102, "8796496149037.960"},
        {-999999999999999999, "-1000000000000.000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854.775"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854.775"},
    };
    for (const auto& [count, seconds] : cases)
        EXPECT_EQ(formatMicroseconds(Microseconds{count}), seconds + " second(s)") << count;
}

TEST(SharedTypesUnits, ConvertExactlyOrRefuseToOverflow) {
    EXPECT_EQ(secondsToMicroseconds(Seconds{0}), Microseconds{0});
    EXPECT_EQ(secondsToMicroseconds(Seconds{1}), Microseconds{1000000});
    EXPECT_EQ(secondsToMicroseconds(Seconds{-2}), Microseconds{-2000000});
    // The largest whole number of seconds that fits: the product 9223372036854000000 is below the
    // 64-bit limit of 9223372036854775807. One second more, tried below, passes it.
    EXPECT_EQ(secondsToMicroseconds(Seconds{9223372036854}), Microseconds{9223372036854000000});
    EXPECT_EQ(secondsToMilliseconds(Seconds{7}), Milliseconds{7000});
    // The short names take the same conversions, chosen by the argument's type.
    EXPECT_EQ(toMilliseconds(Seconds{-7}), Milliseconds{-7000});
    EXPECT_EQ(millisecondsToMicroseconds(Milliseconds{7}), Microseconds{7000});
    EXPECT_EQ(toMicroseconds(Milliseconds{0}), Microseconds{0});

    EXPECT_THROW(secondsToMicroseconds(Seconds{9223372036855}), std::overflow_error);
    EXPECT_THROW(secondsToMicroseconds(Seconds{10000000000000}), std::overflow_error);
    // Overflow is refused at the negative end as well, with the same exception type.
    EXPECT_THROW(secondsToMilliseconds(Seconds{std::numeric_limits<std::int64_t>::min()}), std::overflow_error);
    // The quotient plus one is the first count too large: 9223372036854776 times 1000 is 193 above
    // the limit.
    EXPECT_THROW(millisecondsToMicroseconds(Milliseconds{std::numeric_limits<std::int64_t>::max() / 1000 + 1}),
                 std::overflow_error);
}

TEST(SharedTypesRetryParams, AreReachedThroughTheCapability) {
    // Both assertions are settled at compile time: the concept has to accept the parameter type
    // and reject an unrelated one, or this file does not build.
    static_assert(HasRetryParams<RetryParams>);
    static_assert(!HasRetryParams<Seconds>);
    const RetryParams params{RetryLimit{0}, RetryDelay{Microseconds{30000000}}};
    // A limit of zero is a valid setting and comes back as it was given.
    EXPECT_EQ(getRetryLimit(params), RetryLimit{0});
    EXPECT_EQ(getRetryDelay(params), RetryDelay{Microseconds{30000000}});
}

}  // namespace
}  // namespace corvane
