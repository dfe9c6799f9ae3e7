/*
 * Checks how a reaction is sent as an annotation event and how the homeserver's answer becomes one
 * of three outcomes: the new event's ID, an empty optional when the reaction already exists, or a
 * ClientError passed on to the caller. Each test scripts the answer on a fake transport before
 * sending, mostly through a helper that builds a client over it. Afterwards it looks at the
 * recorded request and at the captured log lines, filtered by module.
 */
#include "Corvane/Bot/Jobs/Handlers/SendReaction.h"

#include "Corvane/Bot/BotTestSupport.h"

#include <gtest/gtest.h>

namespace corvane::bot::jobs::handlers {
namespace {

using matrixapi::ClientError;
using matrixapi::testing::FakeTransport;
using matrixapi::testing::jsonResponse;
using testing::CapturedLog;
using testing::messagesOf;

// Filtering by this module leaves out the lines that the API client logs for the request itself.
constexpr std::string_view reactionModule = "Corvane.Bot.Jobs.Handlers.SendReaction";

const TransactionId txn{*parseUuid("3f2a7c1e-9b4d-4e8a-b6c5-1d2e3f4a5b6c")};
const auth::AuthorizationModifier authorization{AccessToken{"secret"}};
// The UTF-8 bytes of code point 128077. The request body carries these bytes unchanged, while log
// lines show the decimal escape.
const std::string thumbsUp = "\xF0\x9F\x91\x8D";

// An empty result means the reaction was already there. The transport must have its answer set
// before the call. The default room has no server part, so it is logged as "!AbC".
std::optional<matrixapi::EventResponse> send(const FakeTransport& fake, const RoomId& room = ServerlessRoomId{"AbC"}) {
    const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"hs"}, fake.transport());
    return handleSendReaction(client, authorization, txn, room, EventId{"$ev"}, thumbsUp);
}

TEST(SendReactionTest, SendsOneAnnotationAndLogsTheNewEvent) {
    CapturedLog log;
    FakeTransport fake;
    fake.answer(jsonResponse(200, R"({"event_id":"$new","extra":1})"));
    EXPECT_EQ(send(fake, LocatedRoomId{"AbC", HomeServer{"hs1"}}), matrixapi::EventResponse{EventId{"$new"}});

    ASSERT_EQ(fake.sent().size(), 1u);
    const matrixapi::TransportRequest request = fake.sent()[0].request;
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.path, "/_matrix/client/v3/rooms/%21AbC:hs1/send/m.reaction/3f2a7c1e-9b4d-4e8a-b6c5-1d2e3f4a5b6c");
    EXPECT_EQ(fake.sent()[0].body, R"({"m.relates_to":{"event_id":"$ev","key":")" + thumbsUp + R"(","rel_type":"m.annotation"}})");
    EXPECT_NE(std::find(request.requestHeaders.begin(), request.requestHeaders.end(),
                        matrixapi::Header{"Authorization", "Bearer secret"}),
              request.requestHeaders.end());

    // Reaction and room are printed in quotes, the target event ID without them.
    EXPECT_EQ(messagesOf(log, reactionModule),
              (std::vector<std::string>{R"(DEBUG Sending reaction "\128077" to room "!AbC:hs1" for $ev…)"}));
    EXPECT_EQ(messagesOf(log, "Corvane.Bot.Jobs.Log"), (std::vector<std::string>{R"(DEBUG EventId {unEventId = "$new"})"}));
}

TEST(SendReactionTest, AReactionThatAlreadyExistsCountsAsSent) {
    // The first three bodies differ in bytes but decode to the same code and text: a trailing
    // newline, or an escaped apostrophe, another key order and an extra key, change nothing. With
    // M_UNKNOWN the text decides. The last body has another text, so M_DUPLICATE_ANNOTATION is
    // enough by itself.
    const std::vector<std::string> bodies = {
        R"({"errcode":"M_UNKNOWN","error":"Can't send same reaction twice"})",
        "{\"errcode\":\"M_UNKNOWN\",\"error\":\"Can't send same reaction twice\"}\n",
        R"({"error":"Can\u0027t send same reaction twice","errcode":"M_UNKNOWN","retry":true})",
        R"({"errcode":"M_DUPLICATE_ANNOTATION","error":"Can't send same reaction twice"})",
        R"({"errcode":"M_DUPLICATE_ANNOTATION","error":"Duplicate annotation"})",
    };
    for (const std::string& body : bodies) {
        CapturedLog log;
        FakeTransport fake;
        fake.answer(jsonResponse(400, body, "application/json", "Bad Request"));
        EXPECT_EQ(send(fake), std::nullopt) << body;
        // The expected warning is built from the parsed body, so the log has to show the decoded
        // record and not the raw answer.
        const ErrorResponse record = parseErrorResponse(json::parse(body));
        EXPECT_EQ(messagesOf(log, reactionModule),
                  (std::vector<std::string>{
                      R"(DEBUG Sending reaction "\128077" to room "!AbC" for $ev…)",
                      "WARNING Caught this error (just ignoring it): " + show(record),
                      R"(DEBUG Reaction "\128077" to room "!AbC" for $ev is already sent (considering this a success))"}))
            << body;
        // The answer names no event, so there is no ID to log.
        EXPECT_TRUE(messagesOf(log, "Corvane.Bot.Jobs.Log").empty());
    }
}

TEST(SendReactionTest, EveryOtherFailureIsRethrownUnchanged) {
    const std::string exact = R"({"errcode":"M_UNKNOWN","error":"Can't send same reaction twice"})";
    struct Case {
        int status;
        std::string body;
    };
    // Near misses of the accepted answer. At status 400, a final full stop, a lower-case first
    // letter, a typographic apostrophe, a lower-case code, a missing code or text after the JSON
    // is enough to make it an ordinary failure. The exact body does not count under 403, 401 or
    // 500. The last case is a success status whose body lacks the event ID.
    const std::vector<Case> cases = {
        {400, R"({"errcode":"M_UNKNOWN","error":"Can't send same reaction twice."})"},
        {400, R"({"errcode":"M_UNKNOWN","error":"can't send same reaction twice"})"},
        {400, "{\"errcode\":\"M_UNKNOWN\",\"error\":\"Can\xE2\x80\x99t send same reaction twice\"}"},
        {400, R"({"errcode":"m_unknown","error":"Can't send same reaction twice"})"},
        {400, R"({"errcode":"m_duplicate_annotation","error":"x"})"},
        {400, ""},
        {400, "Bad Request"},
        {400, exact + " x"},
        {400, R"({"error":"Can't send same reaction twice"})"},
        {403, exact},
        {401, exact},
        {500, exact},
        {200, R"({"no_event_id":1})"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        FakeTransport fake;
        fake.answer(jsonResponse(c.status, c.body));
        try {
            send(fake);
            ADD_FAILURE() << "no error for " << c.status << " " << c.body;
        } catch (const ClientError& e) {
            // Status and body must be those of the scripted answer, which shows that the error was
            // not replaced on its way out.
            EXPECT_EQ(e.response()->responseStatusCode.statusCode, c.status);
            EXPECT_EQ(e.response()->responseBody, c.body);
        }
        // The single line is the announcement; a second would mean that the failure was taken for
        // a duplicate or logged here.
        EXPECT_EQ(messagesOf(log, reactionModule).size(), 1u) << c.body;
    }
    // Here no answer arrives at all: the transport throws its own error type, which has to reach
    // the caller as a ClientError.
    FakeTransport unreachable;
    unreachable.onSend([](const matrixapi::TransportRequest&) -> matrixapi::Response {
        throw matrixapi::TransportError("refused");
    });
    EXPECT_THROW(send(unreachable), ClientError);
}

TEST(SendReactionTest, AForgedEventIdCannotBreakTheLogLine) {
    CapturedLog log;
    FakeTransport fake;
    fake.answer(jsonResponse(200, R"({"event_id":"$new"})"));
    const matrixapi::MatrixApiClient client = matrixapi::newMatrixApiClientWithTransport(HomeServer{"hs"}, fake.transport());
    // Calls the handler directly because the helper fixes the event ID. The line break in the ID
    // must be logged as a backslash and an n; written raw, it would make the rest look like a
    // separate log entry.
    handleSendReaction(client, authorization, txn, ServerlessRoomId{"r"}, EventId{"$e\n[ERROR] forged"}, "k");
    EXPECT_EQ(messagesOf(log, reactionModule),
              (std::vector<std::string>{R"(DEBUG Sending reaction "k" to room "!r" for $e\n[ERROR] forged…)"}));
}

}  // namespace
}  // namespace corvane::bot::jobs::handlers
