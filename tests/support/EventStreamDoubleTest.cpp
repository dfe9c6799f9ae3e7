// Self-tests of the event stream double: the answers of Synapse's event stream that the
// end-to-end tests rely on it for.

#include "support/EventStreamDouble.h"

#include <gtest/gtest.h>

namespace corvane::e2e {
namespace {

std::string event(const std::string& id) { return R"({"event_id":")" + id + R"("})"; }

// An answer's body: the events of the given IDs, and the two tokens.
std::string answerBody(const std::vector<std::string>& ids, const std::string& start, const std::string& end) {
    std::string chunk;
    for (const std::string& id : ids) chunk += (chunk.empty() ? "" : ",") + event(id);
    return R"({"chunk":[)" + chunk + R"(],"end":")" + end + R"(","start":")" + start + R"("})";
}

std::vector<std::string> ids(const std::string& prefix, int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EventStreamDoubleTest, AnswersAsSynapseWithAndWithoutALimit) {
    // 25 events in one room, then one in another.
    EventStreamDouble stream;
    ASSERT_EQ(stream.head(), "s0");
    for (const std::string& id : ids("$a", 1, 25)) stream.store("!a:hs", event(id));
    stream.store("!b:hs", event("$b1"));
    ASSERT_EQ(stream.head(), "s26");

    struct Case {
        std::string query;
        int status;
        std::string body;
        std::chrono::milliseconds delay{0};
    };
    const std::vector<Case> cases = {
        // Ten of the first room and the other room's event, whose end token passes over the rest.
        {"from=s0&timeout=1000", 200, answerBody(ids("$a", 1, 10) + std::vector<std::string>{"$b1"}, "s0", "s26")},
        {"from=s0&limit=0&timeout=1000", 200,
         answerBody(ids("$a", 1, 10) + std::vector<std::string>{"$b1"}, "s0", "s26")},
        {"from=s0&limit=100&timeout=1000", 200,
         answerBody(ids("$a", 1, 25) + std::vector<std::string>{"$b1"}, "s0", "s26")},
        // A limit ends the answer right after its last event.
        {"from=s0&limit=10&timeout=1000", 200, answerBody(ids("$a", 1, 10), "s0", "s10")},
        {"from=s20&limit=10&timeout=1000", 200,
         answerBody(ids("$a", 21, 25) + std::vector<std::string>{"$b1"}, "s20", "s26")},
        {"from=s25&limit=1", 200, answerBody({"$b1"}, "s25", "s26")},
        // Nothing new: the whole wait, then an empty chunk; without a token the stream starts now.
        {"from=s26&limit=100&timeout=5", 200, answerBody({}, "s26", "s26"), std::chrono::milliseconds(5)},
        {"limit=100&timeout=1", 200, answerBody({}, "s26", "s26"), std::chrono::milliseconds(1)},
        {"limit=100", 200, answerBody({}, "s26", "s26"), std::chrono::milliseconds(30000)},
        {"from=s27&limit=100", 400, R"({"errcode":"M_UNKNOWN","error":"Invalid stream token"})"},
        {"from=t1&limit=100", 400, R"({"errcode":"M_UNKNOWN","error":"Invalid stream token"})"},
        {"from=s0&limit=ten", 400,
         R"({"errcode":"M_INVALID_PARAM","error":"Query parameter 'limit' must be an integer."})"},
        {"from=s0&timeout=-1", 400,
         R"({"errcode":"M_INVALID_PARAM","error":"Query parameter 'timeout' must be an integer."})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        RecordedRequest request;
        request.method = "GET";
        request.query = c.query;
        const ScriptedResponse response = stream.answer(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.contentType, "application/json");
        EXPECT_EQ(response.delay, c.delay);
    }
    // Without a limit, the end token passes over a room's rest even when nothing came after it.
    EventStreamDouble oneRoom;
    for (const std::string& id : ids("$a", 1, 12)) oneRoom.store("!a:hs", event(id));
    RecordedRequest request;
    request.method = "GET";
    request.query = "from=s0&timeout=1000";
    EXPECT_EQ(oneRoom.answer(request).body, answerBody(ids("$a", 1, 10), "s0", "s12"));
}

}  // namespace
}  // namespace corvane::e2e
