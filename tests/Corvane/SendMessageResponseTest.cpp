// The result line of the message commands: its exact text, the escapes of the event ID, and
// the reader's failures.

#include "Corvane/SendMessageResponse.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"
#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

// The optional from parseUuid is dereferenced without a check, so the text must be a well-formed
// dashed UUID, in either case.
TransactionId txn(std::string_view text) { return TransactionId{*parseUuid(text)}; }

// The default ID is the one spelled out in the expected lines below; change both together.
SendMessageResponse result(std::string eventId, std::string_view transactionId = "01234567-89ab-cdef-0123-456789abcdef") {
    return SendMessageResponse{txn(transactionId), matrixapi::EventResponse{EventId{std::move(eventId)}}};
}

TEST(SendMessageResponseTest, WritesResponseFirstCompactWithTheLowerCaseId) {
    const std::string line = sendMessageResponseToEncoding(result("$abc"));
    EXPECT_EQ(line, R"({"response":{"event_id":"$abc"},"transaction_id":"01234567-89ab-cdef-0123-456789abcdef"})");
    // The length is 12 bytes up to the inner object, 19 for that object, 1 for the comma, 17 for
    // the second key and its colon, 38 for the quoted UUID and 1 for the last brace. So the
    // encoder adds neither spaces nor a line end.
    EXPECT_EQ(line.size(), 88u);
    EXPECT_EQ(sendMessageResponseToEncoding(result("$e", "5B2F0C1E-7A3D-4C8E-9F10-2D4B6A8C0E1F")),
              R"({"response":{"event_id":"$e"},"transaction_id":"5b2f0c1e-7a3d-4c8e-9f10-2d4b6a8c0e1f"})");
    EXPECT_EQ(sendMessageResponsesToEncoding({}), "[]");
    EXPECT_EQ(show(result("$abc")), "SendMessageResponse {sendMessageResponseTransactionId = TransactionId "
                                    "{unTransactionId = 01234567-89ab-cdef-0123-456789abcdef}, "
                                    "sendMessageResponseResponse = EventResponse {eventResponseEventId = EventId "
                                    "{unEventId = \"$abc\"}}}");
}

TEST(SendMessageResponseTest, TheEventIdKeepsTheLineOneLineAndReadsBack) {
    struct Case {
        std::string eventId;
        std::string written;
    };
    for (const Case& c : std::vector<Case>{
             {"a\"b\\c", R"(a\"b\\c)"},
             {"\n\r\t", R"(\n\r\t)"},
             {"\b\f\x1F", R"(\u0008\u000c\u001f)"},
             {"/\x7F", "/\x7F"},
             {"\xC3\xA9\xF0\x9F\x91\x8D", "\xC3\xA9\xF0\x9F\x91\x8D"},
         }) {
        SCOPED_TRACE(show(c.eventId));
        const SendMessageResponse value = result(c.eventId);
        const std::string line = sendMessageResponseToEncoding(value);
        // The raw strings on both sides supply the quotes around the event ID, so the written
        // column holds only what stands between them.
        EXPECT_EQ(line, R"({"response":{"event_id":")" + c.written +
                            R"("},"transaction_id":"01234567-89ab-cdef-0123-456789abcdef"})");
        EXPECT_EQ(parseSendMessageResponse(json::parse(line)), value);
    }
}

TEST(SendMessageResponseTest, ReadingIgnoresOtherKeysAndFailsOnTheFirstMissingOrWrongMember) {
    // The unknown keys "tag" and "x" are skipped, at the top level and in the inner object.
    EXPECT_EQ(parseSendMessageResponse(json::parse(
                  R"({"tag":"SendMessageResponse","response":{"event_id":"$e","x":1},"transaction_id":"01234567-89ab-cdef-0123-456789abcdef"})")),
              result("$e"));
    const std::string prefix = "parsing Corvane.App.SendMessageResponse(SendMessageResponse) failed, ";
    struct Case {
        std::string input;
        std::string failure;
    };
    // The transaction ID is read before the response, though it is written after it: an empty
    // object is blamed on "transaction_id", and a null there is reported although "response" is
    // missing too. The prefix naming the type appears only for failures of the outer object
    // itself; a bad member value is reported under its own path.
    for (const Case& c : std::vector<Case>{
             {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
             {"{}", "Error in $: " + prefix + "key \"transaction_id\" not found"},
             {R"({"Transaction_id":"01234567-89ab-cdef-0123-456789abcdef","response":{"event_id":"$e"}})",
              "Error in $: " + prefix + "key \"transaction_id\" not found"},
             {R"({"transaction_id":null})",
              "Error in $['transaction_id']: parsing UUID failed, expected String, but encountered Null"},
             {R"({"transaction_id":"not-a-uuid"})", "Error in $['transaction_id']: invalid UUID"},
             {R"({"transaction_id":"01234567-89ab-cdef-0123-456789abcdef"})",
              "Error in $: " + prefix + "key \"response\" not found"},
             {R"({"transaction_id":"01234567-89ab-cdef-0123-456789abcdef","response":{}})",
              "Error in $.response: parsing Corvane.MatrixApi.EventResponse(EventResponse) failed, key \"event_id\" "
              "not found"},
         }) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(testing::failureOf([&] { parseSendMessageResponse(json::parse(c.input)); }), c.failure);
    }
}

}  // namespace
}  // namespace corvane::app
