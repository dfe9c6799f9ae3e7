// `corvane send-message` and `corvane edit-message` run as processes against a local HTTPS
// homeserver double: the exact request, the result line, the log and the failures.

#include "support/FifoInput.h"
#include "support/HomeserverDouble.h"
#include "support/LogLines.h"
#include "support/LoopbackSocket.h"
#include "support/LoopbackTcp.h"
#include "support/RunCorvane.h"
#include "support/SilentServer.h"
#include "support/StandardInputPaths.h"
#include "support/TempDir.h"
#include "support/TracedChild.h"
#include "support/UnreadOutput.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <utility>

namespace corvane::e2e {
namespace {

const std::string kToken = "syt_c2VuZA_SecretSendToken_9001";
const std::string kSendPrefix = "/_matrix/client/v3/rooms/";
const std::string kTxn = "5b2f0c1e-7a3d-4c8e-9f10-2d4b6a8c0e12";
const std::string kTxnUpper = "5B2F0C1E-7A3D-4C8E-9F10-2D4B6A8C0E12";
// A room ID with characters that would split or end a path if they were not encoded.
const std::string kRoom = "!a/b?c#d:hs.example";
const std::string kRoomSegment = "%21a%2Fb%3Fc%23d:hs.example";

std::string sendPath(const std::string& roomSegment, const std::string& txn) {
    return kSendPrefix + roomSegment + "/send/m.room.message/" + txn;
}

std::string resultLine(const std::string& eventId, const std::string& txn) {
    return R"({"response":{"event_id":")" + eventId + R"("},"transaction_id":")" + txn + "\"}\n";
}

// The canonical lower-case text of a random (version 4, RFC 4122 variant) UUID.
bool isVersion4Uuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

bool hasEntry(const std::vector<LogEntry>& entries, const std::string& message) {
    return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.message == message; });
}

// The entries from the command's opening message on.
std::vector<LogEntry> flowFrom(const RunResult& result, const std::string& opening) {
    std::vector<LogEntry> entries = parseLogEntries(result.standardError);
    auto first = std::find_if(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.message == opening; });
    return std::vector<LogEntry>(first, entries.end());
}

// Level, module and message of each entry; an empty message is not compared.
// size bytes at address in a traced thread's memory (TracedChild.h), or fewer where they cannot
// all be read: what a system call that it is held at writes or connects to.
std::string bytesAt(pid_t thread, std::uint64_t address, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)), '\0');
    iovec local{bytes.data(), bytes.size()};
    iovec remote{reinterpret_cast<void*>(address), bytes.size()};
    const ssize_t got = ::process_vm_readv(thread, &local, 1, &remote, 1, 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

using ExpectedEntry = std::tuple<std::string, std::string, std::string>;

void expectFlow(const std::vector<LogEntry>& flow, const std::vector<ExpectedEntry>& expected) {
    ASSERT_EQ(flow.size(), expected.size()) << describe(flow);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [level, module, message] = expected[i];
        EXPECT_EQ(flow[i].level, level) << describe(flow[i]);
        EXPECT_EQ(flow[i].module, module) << describe(flow[i]);
        if (!message.empty()) {
            EXPECT_EQ(flow[i].message, message);
        }
    }
}

class MessageE2ETest : public ::testing::Test {
protected:
    HomeserverDouble server;
    TempDir dir{"corvane-send-e2e"};
    std::string credentials;

    void SetUp() override {
        CORVANE_REQUIRE_TRUST_NAMESPACE();
        credentials = dir.write("creds.json", R"({"access_token":")" + kToken + R"(","home_server":")" +
                                                  server.homeServer() + R"(","username":"bot"})")
                          .string();
        // An edit's target is a plain message, and every send is answered with an event ID made
        // from the order of the sends.
        server.otherwise([n = std::make_shared<std::atomic<int>>(0)](const RecordedRequest& request) {
            if (std::optional<ScriptedResponse> original = originalMessageAnswer(request)) return *original;
            return ScriptedResponse::json(200, R"({"event_id":"$new)" + std::to_string(++*n) + R"(","unsigned":{}})");
        });
    }

    // A run of command with options and the test's credentials, in the test's directory, that
    // trusts the homeserver double.
    RunRequest messageRequest(const std::string& command, const std::vector<std::string>& options) const {
        RunRequest request;
        request.args = {command, "--credentials", credentials};
        request.args.insert(request.args.end(), options.begin(), options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        return request;
    }

    RunResult run(const std::string& command, const std::vector<std::string>& options, const std::string& input = "",
                  std::vector<std::string> trusted = {}) {
        RunRequest request = messageRequest(command, options);
        request.standardInput = input;
        if (!trusted.empty()) request.trustedCaPems = trusted;
        return runCorvane(request);
    }

    // The requests that sent a message (an edit's read of its target aside).
    std::vector<RecordedRequest> sends() const {
        std::vector<RecordedRequest> out = server.requests();
        std::erase_if(out, [](const RecordedRequest& r) { return r.method != "PUT"; });
        return out;
    }

    // The one send of a run.
    RecordedRequest onlyRequest() {
        std::vector<RecordedRequest> requests = sends();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) return {};
        EXPECT_EQ(requests[0].method, "PUT");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json;charset=utf-8");
        EXPECT_EQ(requests[0].query, "");
        return requests[0];
    }

    // A failed run: status 1, nothing on standard output, no "Success!", and no token anywhere;
    // the result line was not about to be printed unless the failure is its write.
    void expectFailed(const RunResult& result, const std::string& errorKind, bool printing = false) {
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        std::vector<LogEntry> entries = parseLogEntries(result.standardError);
        auto failed = std::find_if(entries.begin(), entries.end(), [](const LogEntry& e) {
            return e.level == "ERROR" && e.message.rfind("Application failed with: ", 0) == 0;
        });
        ASSERT_NE(failed, entries.end()) << result.standardError;
        EXPECT_NE(failed->message.find(errorKind), std::string::npos) << failed->message;
        EXPECT_EQ(hasEntry(entries, "Printing response and transaction ID to stdout…"), printing);
        EXPECT_FALSE(hasEntry(entries, "Success!"));
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos) << result.standardError;
        // Only a failure after which the message may be in the room says so.
        if (errorKind.find(" may have been sent; ") == std::string::npos) {
            EXPECT_EQ(result.standardError.find("may have been sent"), std::string::npos) << result.standardError;
        }
    }
};

enum class StandardInput {
    Pipe,
    // A Unix socket, as Node.js's child_process hands it over.
    Socket,
    // A FIFO whose writer wrote and left before the read (`< fifo`), which a new open would wait
    // for.
    Fifo,
    // The same in a child with no /proc (a chroot, a build root).
    FifoWithoutProc,
};

struct SendCase {
    std::string name;
    std::string command;
    std::vector<std::string> options;
    std::string input;
    std::string body;  // the exact request body
    // What standard input is, input written into it.
    StandardInput inputKind = StandardInput::Pipe;
};

TEST_F(MessageE2ETest, EachWayOfGivingTheBodiesSendsTheExactRequestAndPrintsTheResultLine) {
    const std::string file = dir.write("message.txt", "from a file\r\nwith \"quotes\" and \xC3\xA9\n").string();
    const std::string compatFile = dir.write("compat.txt", "old fallback\n").string();
    const std::vector<SendCase> cases{
        {"send, --message", "send-message", {"--message", "Hello, \"world\" \\ \t!"}, "",
         R"({"body":"Hello, \"world\" \\ \t!","msgtype":"m.text"})"},
        {"send, --message-file", "send-message", {"-f", file}, "",
         R"({"body":"from a file\r\nwith \"quotes\" and )" "\xC3\xA9" R"(\n","msgtype":"m.text"})"},
        {"send, DEL and C1 controls as they are", "send-message", {"--message", "a\x7f\xc2\x85\xc2\x9b[2J"}, "",
         "{\"body\":\"a\x7f\xc2\x85\xc2\x9b[2J\",\"msgtype\":\"m.text\"}"},
        {"send, standard input", "send-message", {}, "all of\nstandard input\n",
         R"({"body":"all of\nstandard input\n","msgtype":"m.text"})"},
        {"send, an empty standard input is the empty text", "send-message", {}, "", R"({"body":"","msgtype":"m.text"})"},
        {"send, standard input a socket", "send-message", {}, "all of\nstandard input\n",
         R"({"body":"all of\nstandard input\n","msgtype":"m.text"})", StandardInput::Socket},
        {"send, standard input a FIFO whose writer has gone", "send-message", {}, "all of\nstandard input\n",
         R"({"body":"all of\nstandard input\n","msgtype":"m.text"})", StandardInput::Fifo},
        {"send, standard input a FIFO whose writer has gone, with no /proc", "send-message", {},
         "all of\nstandard input\n", R"({"body":"all of\nstandard input\n","msgtype":"m.text"})",
         StandardInput::FifoWithoutProc},
        {"send, HTML", "send-message", {"-m", "plain", "--html-message", "<b>bold</b>"}, "",
         R"({"body":"plain","format":"org.matrix.custom.html","formatted_body":"<b>bold</b>","msgtype":"m.text"})"},
        {"send, reply", "send-message", {"-m", "Got it", "--reply-to", "$ev1"}, "",
         R"({"body":"Got it","m.relates_to":{"m.in_reply_to":{"event_id":"$ev1"}},"msgtype":"m.text"})"},
        {"edit, default fallback bodies", "edit-message", {"--id", "$orig", "-m", "new text"}, "",
         R"({"body":"EDIT: new text","m.new_content":{"body":"new text","msgtype":"m.text"},)"
         R"("m.relates_to":{"event_id":"$orig","rel_type":"m.replace"},"msgtype":"m.text"})"},
        {"edit, given fallback bodies", "edit-message",
         {"--id", "$orig", "-m", "new text", "--compat-message-file", compatFile, "--compat-html-message", "<i>old</i>"},
         "",
         R"({"body":"old fallback\n","format":"org.matrix.custom.html","formatted_body":"<i>old</i>",)"
         R"("m.new_content":{"body":"new text","msgtype":"m.text"},)"
         R"("m.relates_to":{"event_id":"$orig","rel_type":"m.replace"},"msgtype":"m.text"})"},
        {"edit, new HTML from standard input's plain body", "edit-message", {"--id", "$orig", "--html-message", "<b>new</b>"},
         "new text",
         R"({"body":"EDIT: new text","format":"org.matrix.custom.html","formatted_body":"<b>EDIT:</b> <b>new</b>",)"
         R"("m.new_content":{"body":"new text","format":"org.matrix.custom.html","formatted_body":"<b>new</b>",)"
         R"("msgtype":"m.text"},"m.relates_to":{"event_id":"$orig","rel_type":"m.replace"},"msgtype":"m.text"})"},
    };
    std::size_t sent = 0;
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inputKind == StandardInput::FifoWithoutProc && !withoutProcRuns) {
            std::cout << "row left out, as a sanitized build runs only with /proc: " << c.name << "\n";
            continue;
        }
        std::vector<std::string> options{"--room-id", kRoom, "--transaction-id", kTxnUpper};
        options.insert(options.end(), c.options.begin(), c.options.end());
        RunRequest start = messageRequest(c.command, options);
        start.standardInput = c.input;
        start.standardInputSocket = c.inputKind == StandardInput::Socket;
        const corvane::testing::FifoInput fifo(c.input);
        const bool fifoInput = c.inputKind == StandardInput::Fifo || c.inputKind == StandardInput::FifoWithoutProc;
        if (fifoInput) start.standardInputDescriptor = fifo.reader();
        start.withoutProc = c.inputKind == StandardInput::FifoWithoutProc;
        RunResult result = runCorvane(start);

        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        ++sent;
        EXPECT_EQ(result.standardOutput, resultLine("$new" + std::to_string(sent), kTxn));
        std::vector<RecordedRequest> requests = sends();
        ASSERT_EQ(requests.size(), sent);
        const RecordedRequest& request = requests.back();
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.path, sendPath(kRoomSegment, kTxn));
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(result.standardError.find(kToken), std::string::npos);
    }
}

TEST_F(MessageE2ETest, WithoutATransactionIdANewVersion4IdIsSentLoggedAndPrinted) {
    RunResult result = run("send-message", {"-r", "!room:hs", "-m", "hi"});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const RecordedRequest request = onlyRequest();
    const std::string prefix = kSendPrefix + "%21room:hs/send/m.room.message/";
    ASSERT_EQ(request.path.rfind(prefix, 0), 0u) << request.path;
    const std::string txn = request.path.substr(prefix.size());
    EXPECT_TRUE(isVersion4Uuid(txn)) << txn;
    EXPECT_EQ(result.standardOutput, resultLine("$new1", txn));
    EXPECT_TRUE(hasEntry(parseLogEntries(result.standardError),
                         "No transaction ID was provided in the command-line options, generated new one: " + txn));
}

TEST_F(MessageE2ETest, SendMessageLogsItsStepsInOrder) {
    const std::string html = dir.write("m.html", "<p>hi</p>").string();
    RunResult result = run("send-message", {"-r", "!AbCdEf:hs1", "-t", kTxn, "-m", "Got \"it\"", "--html-message-file",
                                            html, "--reply-to", "$ev1"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;

    const std::string room = "\"!AbCdEf:hs1\"";
    const std::vector<ExpectedEntry> expected{
        {"INFO", "Corvane.App", "Running send message command…"},
        {"DEBUG", "Corvane.App", "Reading and parsing credentials \"" + credentials + "\" file…"},
        {"DEBUG", "Corvane.App", "Message to send to " + room + " room was provided as an option argument"},
        {"DEBUG", "Corvane.App", "Reading HTML-formatted message to send to " + room + " room from \"" + html + "\" file…"},
        {"DEBUG", "Corvane.App", "Replying to EventId {unEventId = \"$ev1\"}"},
        {"DEBUG", "Corvane.Bot", "Creating request handler for \"" + server.homeServer() + "\"…"},
        {"DEBUG", "Corvane.App", "Using transaction ID provided in the command-line options: " + kTxn},
        {"DEBUG", "Corvane.Bot.Jobs.Handlers.SendMessage",
         "Sending message in reply to EventId {unEventId = \"$ev1\"} \"Got \\\"it\\\"\" to room " + room + "…"},
        {"DEBUG", "Corvane.MatrixApi.Client", ""},
        {"DEBUG", "Corvane.Bot.Jobs.Log", "EventId {unEventId = \"$new1\"}"},
        {"DEBUG", "Corvane.App", "Printing response and transaction ID to stdout…"},
        {"INFO", "Corvane.App", "Success!"},
    };
    std::vector<LogEntry> flow = flowFrom(result, "Running send message command…");
    expectFlow(flow, expected);
    ASSERT_EQ(flow.size(), expected.size());
    // The request line shows the body in full and the authorisation masked.
    const std::string& requestLine = flow[8].message;
    EXPECT_EQ(requestLine.rfind("Making a client request: ", 0), 0u) << requestLine;
    EXPECT_NE(requestLine.find("formatted_body"), std::string::npos) << requestLine;
    EXPECT_NE(requestLine.find("<REDACTED>"), std::string::npos) << requestLine;
}

TEST_F(MessageE2ETest, EditMessageLogsItsStepsInOrderAndWarnsThatAReplyTargetIsIgnored) {
    const std::string compatHtml = dir.write("compat.html", "<i>old</i>").string();
    RunResult result = run("edit-message", {"-r", "!r", "-t", kTxn, "--id", "$orig", "--html-message", "<b>new</b>",
                                            "--compat-message", "old", "--compat-html-message-file", compatHtml,
                                            "--reply-to", "$other"},
                           "new text");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The replace relation is sent; the reply target is not.
    EXPECT_EQ(onlyRequest().body,
              R"({"body":"old","format":"org.matrix.custom.html","formatted_body":"<i>old</i>",)"
              R"("m.new_content":{"body":"new text","format":"org.matrix.custom.html","formatted_body":"<b>new</b>",)"
              R"("msgtype":"m.text"},"m.relates_to":{"event_id":"$orig","rel_type":"m.replace"},"msgtype":"m.text"})");
    EXPECT_EQ(result.standardOutput, resultLine("$new1", kTxn));

    const std::string about = " for the message EventId {unEventId = \"$orig\"} in the room \"!r\"";
    const std::vector<ExpectedEntry> expected{
        {"INFO", "Corvane.App", "Running edit message command…"},
        {"DEBUG", "Corvane.App", "Reading and parsing credentials \"" + credentials + "\" file…"},
        {"DEBUG", "Corvane.App", "Reading new message message body" + about + " from \"/dev/stdin\" file…"},
        {"DEBUG", "Corvane.App", "New HTML-formatted message body" + about + " was provided as an option argument"},
        {"DEBUG", "Corvane.App", "New old API-compatible message body" + about + " was provided as an option argument"},
        {"DEBUG", "Corvane.App",
         "Reading new old API-compatible HTML-formatted message body" + about + " from \"" + compatHtml + "\" file…"},
        {"DEBUG", "Corvane.App", "Replying to EventId {unEventId = \"$other\"}"},
        {"DEBUG", "Corvane.Bot", "Creating request handler for \"" + server.homeServer() + "\"…"},
        {"DEBUG", "Corvane.App", "Reading the message EventId {unEventId = \"$orig\"} in the room \"!r\" to edit…"},
        {"DEBUG", "Corvane.MatrixApi.Client", ""},
        {"DEBUG", "Corvane.App", "Using transaction ID provided in the command-line options: " + kTxn},
        {"DEBUG", "Corvane.Bot.Jobs.Handlers.SendMessage", "Sending message \"old\" to room \"!r\"…"},
        {"WARNING", "Corvane.Bot.Jobs.Handlers.SendMessage", ""},
        {"DEBUG", "Corvane.MatrixApi.Client", ""},
        {"DEBUG", "Corvane.Bot.Jobs.Log", "EventId {unEventId = \"$new1\"}"},
        {"DEBUG", "Corvane.App", "Printing response and transaction ID to stdout…"},
        {"INFO", "Corvane.App", "Success!"},
    };
    std::vector<LogEntry> flow = flowFrom(result, "Running edit message command…");
    expectFlow(flow, expected);
    ASSERT_EQ(flow.size(), expected.size());
    EXPECT_NE(flow[12].message.find("EventId {unEventId = \"$other\"}"), std::string::npos) << flow[12].message;
}

// An edit must name the original message: clients show the original empty when an edit names
// another edit. So the target is read first, and an event that no edit may name is refused with
// nothing sent.
TEST_F(MessageE2ETest, EditMessageReadsItsTargetFirstAndSendsNoEditOfWhatNoEditMayName) {
    // A room version 3 event ID: its "/" must be encoded, or the path would name another endpoint.
    const std::string target = "$Rqnc+F/dvnE";
    const std::string eventPath = kSendPrefix + kRoomSegment + "/event/$Rqnc+F%2FdvnE";
    const auto answer = [&](const std::function<void(SynapseEvent&)>& change) {
        SynapseEvent event;
        event.eventId = target;
        event.roomId = kRoom;
        change(event);
        return ScriptedResponse::json(200, synapseEventJson(event));
    };
    const std::string refusal = "user error (Refusing to edit the event \"" + target + "\" in the room \"" + kRoom + "\": ";
    struct Case {
        std::string name;
        ScriptedResponse answer;
        std::optional<std::string> failure;  // absent: the edit is sent
    };
    for (const Case& c : std::vector<Case>{
             {"an original", answer([](SynapseEvent&) {}), std::nullopt},
             {"an original with edits already", answer([](SynapseEvent& e) {
                  e.unsignedMembers = R"("m.relations":{"m.replace":{"event_id":"$edit1",)"
                                      R"("origin_server_ts":1690000100000,"sender":"@bot:hs.example"}})";
              }),
              std::nullopt},
             {"a reply", answer([](SynapseEvent& e) {
                  e.content = R"({"body":"> <@a:hs> hi\n\nhello","m.relates_to":{"m.in_reply_to":{"event_id":"$q"}},)"
                              R"("msgtype":"m.text"})";
              }),
              std::nullopt},
             {"an edit", answer([](SynapseEvent& e) {
                  e.content = R"({"body":"* new","m.new_content":{"body":"new","msgtype":"m.text"},)"
                              R"("m.relates_to":{"event_id":"$orig","rel_type":"m.replace"},"msgtype":"m.text"})";
              }),
              refusal + "it is an edit itself; give the original's ID \"$orig\")"},
             {"a reaction", answer([](SynapseEvent& e) {
                  e.type = "m.reaction";
                  e.content = R"({"m.relates_to":{"event_id":"$orig","key":"👍","rel_type":"m.annotation"}})";
              }),
              refusal + "it is a \"m.reaction\" event, not a message)"},
             {"a state event of the message type", answer([](SynapseEvent& e) { e.stateKey = ""; }),
              refusal + "it is a state event, not a message)"},
             {"a deleted message", answer([&](SynapseEvent& e) {
                  e.content = "{}";
                  e.redactedBecause = R"({"content":{},"event_id":"$redaction","origin_server_ts":1690000200000,)"
                                      R"("redacts":")" + target + R"(","room_id":")" + kRoom +
                                      R"(","sender":"@bot:hs.example","type":"m.room.redaction","unsigned":{"age":9}})";
              }),
              refusal + "it was deleted)"},
             {"no such event in the room",
              ScriptedResponse::matrixError(404, "M_NOT_FOUND", "Could not find event " + target), "FailureResponse"},
             {"a failed read", ScriptedResponse::matrixError(500, "M_UNKNOWN", "Internal server error"),
              "FailureResponse"},
             {"an answer that is no event", ScriptedResponse::json(200, R"({"event_id":")" + target + "\"}"),
              "DecodeFailure"},
         }) {
        SCOPED_TRACE(c.name);
        server.onCall("GET", eventPath, [answer = c.answer](const RecordedRequest&) { return answer; });
        const std::size_t before = server.requests().size();
        const std::size_t sentBefore = sends().size();
        RunResult result = run("edit-message", {"-r", kRoom, "-t", kTxn, "--id", target, "-m", "new text"});

        std::vector<RecordedRequest> requests = server.requests();
        ASSERT_GT(requests.size(), before);
        const RecordedRequest& read = requests[before];
        EXPECT_EQ(read.method, "GET");
        EXPECT_EQ(read.path, eventPath);
        EXPECT_EQ(read.query, "");
        EXPECT_EQ(read.body, "");
        EXPECT_EQ(read.header("Authorization"), "Bearer " + kToken);
        if (c.failure) {
            expectFailed(result, *c.failure);
            EXPECT_EQ(requests.size(), before + 1);
        } else {
            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            ASSERT_EQ(requests.size(), before + 2);
            EXPECT_EQ(requests.back().method, "PUT");
            EXPECT_NE(requests.back().body.find(R"("m.relates_to":{"event_id":")" + target + R"(","rel_type":"m.replace"})"),
                      std::string::npos)
                << requests.back().body;
            EXPECT_EQ(result.standardOutput, resultLine("$new" + std::to_string(sentBefore + 1), kTxn));
        }
    }
}

// A bare "." or ".." segment would be resolved away on its way out, and the read would ask for
// the room's path or the bare event path instead: the ID is sent encoded, and the answer is for it.
TEST_F(MessageE2ETest, AnEventIdOfDotsIsReadAtItsOwnPath) {
    for (const auto& [id, segment] : std::vector<std::pair<std::string, std::string>>{{".", "%2E"}, {"..", "%2E%2E"}}) {
        SCOPED_TRACE(id);
        const std::string eventPath = kSendPrefix + kRoomSegment + "/event/" + segment;
        server.on("GET", eventPath, ScriptedResponse::matrixError(404, "M_NOT_FOUND", "Could not find event " + id));
        const std::size_t before = server.requests().size();
        RunResult result = run("edit-message", {"-r", kRoom, "-t", kTxn, "--id", id, "-m", "new text"});

        std::vector<RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, eventPath);
        expectFailed(result, "FailureResponse");
    }
}

// A terminal could take DEL or a C1 control in the answer for a control (U+009B is an 8-bit CSI),
// so the line escapes them too; it reads as the same JSON.
TEST_F(MessageE2ETest, TheResultLineEscapesDelAndTheC1ControlsOfTheAnswer) {
    struct Case {
        std::string eventId;  // as the answer writes it
        std::string printed;  // as the result line writes it
    };
    const std::vector<Case> cases{
        {R"($a\u009b[2J\u0085\u007f)", R"($a\u009b[2J\u0085\u007f)"},
        {"$raw\xc2\x9b\xc2\x80\xc2\x9f\x7f", R"($raw\u009b\u0080\u009f\u007f)"},
        {"$\xc2\xa0\xc3\xa9\xe2\x80\x9b", "$\xc2\xa0\xc3\xa9\xe2\x80\x9b"},
    };
    for (const std::string command : {"send-message", "edit-message"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command + " " + c.printed);
            const std::string answer = R"({"event_id":")" + c.eventId + "\"}";
            server.onCall("PUT", sendPath("%21r:hs", kTxn),
                          [answer](const RecordedRequest&) { return ScriptedResponse::json(200, answer); });
            std::vector<std::string> options{"-r", "!r:hs", "-t", kTxn, "-m", "hi"};
            if (command == "edit-message") options.insert(options.end(), {"--id", "$orig"});
            RunResult result = run(command, options);

            ASSERT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(result.standardOutput, resultLine(c.printed, kTxn));
        }
    }
}

// An answer that is no refusal in the Matrix error form leaves the message perhaps in the room:
// the last line says so and names the transaction ID that makes a second run send it at most
// once. A refusal with an errcode keeps its words, since nothing was sent.
TEST_F(MessageE2ETest, ARefusedOrUndecodableAnswerFailsAfterExactlyOneSend) {
    struct Case {
        std::string name;
        ScriptedResponse answer;
        std::string errorKind;
        bool mayHaveBeenSent;
    };
    const auto answer = [](int status, std::string body, std::string contentType) {
        ScriptedResponse response = ScriptedResponse::json(status, std::move(body));
        response.contentType = std::move(contentType);
        return response;
    };
    const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    for (const Case& c : std::vector<Case>{
             {"403", ScriptedResponse::matrixError(403, "M_FORBIDDEN", "You are not in this room"), "FailureResponse",
              false},
             {"401", ScriptedResponse::matrixError(401, "M_UNKNOWN_TOKEN", "Invalid access token"), "FailureResponse",
              false},
             {"500", ScriptedResponse::matrixError(500, "M_UNKNOWN", "Internal server error"), "FailureResponse", true},
             {"502 from a proxy, in HTML", answer(502, html, "text/html"), "FailureResponse", true},
             {"200 without event_id", ScriptedResponse::json(200, R"({"eventId":"$x"})"), "DecodeFailure", true},
             {"200 {}", ScriptedResponse::json(200, "{}"), "DecodeFailure", true},
             {"200 with an empty event_id", ScriptedResponse::json(200, R"({"event_id":""})"), "DecodeFailure", true},
             {"200 with an empty body", answer(200, "", ""), "UnsupportedContentType application/octet-stream", true},
             {"200 in HTML", answer(200, html, "text/html"), "UnsupportedContentType text/html", true},
             {"200 of another media type", answer(200, R"({"event_id":"$x"})", "text/plain"),
              "UnsupportedContentType text/plain", true},
         }) {
        for (const std::string& command : std::vector<std::string>{"send-message", "edit-message"}) {
            SCOPED_TRACE(c.name + ", " + command);
            HomeserverDouble refusing;
            refusing.on("PUT", sendPath("%21r:hs", kTxn), c.answer);
            refusing.otherwise([](const RecordedRequest& r) {
                return originalMessageAnswer(r).value_or(ScriptedResponse::matrixError(404, "M_UNRECOGNIZED", ""));
            });
            credentials = dir.write("refused.json", R"({"access_token":")" + kToken + R"(","home_server":")" +
                                                        refusing.homeServer() + R"(","username":"bot"})")
                              .string();
            std::vector<std::string> options{"-r", "!r:hs", "-t", kTxnUpper, "-m", "hi"};
            if (command == "edit-message") options.insert(options.end(), {"--id", "$orig"});
            RunRequest request;
            request.args = {command, "--credentials", credentials};
            request.args.insert(request.args.end(), options.begin(), options.end());
            request.trustedCaPems = {refusing.caCertificatePem()};
            RunResult result = runCorvane(request);

            const std::string words = std::string(": the ") + (command == "edit-message" ? "edit" : "message") +
                                      " may have been sent; run again with --transaction-id " + kTxn +
                                      " to send it at most once";
            expectFailed(result, c.mayHaveBeenSent ? words : c.errorKind);
            ASSERT_FALSE(result.errorLines().empty());
            const std::string lastLine = result.errorLines().back();
            EXPECT_EQ(lastLine.rfind("corvane: " + c.errorKind, 0), 0u) << lastLine;
            if (c.mayHaveBeenSent) {
                EXPECT_TRUE(lastLine.ends_with(words)) << lastLine;
            }
            const std::vector<RecordedRequest> requests = refusing.requests();
            ASSERT_EQ(requests.size(), command == "edit-message" ? 2u : 1u);
            EXPECT_EQ(requests.back().method, "PUT");
        }
    }
}

// An edit goes out on the connection that its read kept: one TLS handshake for both requests.
TEST_F(MessageE2ETest, AnEditGoesOutOnTheConnectionItsReadKept) {
    RunResult result = run("edit-message", {"-r", "!r:hs", "-t", kTxn, "-m", "new", "--id", "$orig"});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
    EXPECT_EQ(server.acceptedConnections(), 1u);
}

// The kept connection dies once the double has read the edit, before its answer: libcurl sends the
// edit again, the same, transaction ID and all, on a new connection, so the homeserver makes one
// edit of the two (as the transaction ID makes Synapse do), and the run prints it.
TEST_F(MessageE2ETest, AnEditWhoseKeptConnectionDiesBeforeTheAnswerGoesOutAgainWithItsTransactionId) {
    ScriptedResponse dropped;
    dropped.dropConnection = true;
    server.on("PUT", sendPath("%21r:hs", kTxn), dropped);
    server.on("PUT", sendPath("%21r:hs", kTxn), ScriptedResponse::json(200, R"({"event_id":"$once"})"));
    RunResult result = run("edit-message", {"-r", "!r:hs", "-t", kTxn, "-m", "new", "--id", "$orig"});

    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, resultLine("$once", kTxn));
    const std::vector<RecordedRequest> requests = sends();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, requests[0].path);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_NE(requests[1].remotePort, requests[0].remotePort);
}

// The read's connection is closed after its answer, and the edit's new connection fails at the
// handshake: nothing went out, so the last line gives the failure alone.
TEST_F(MessageE2ETest, AnEditWhoseNewConnectionFailsAtTheHandshakeSaysNothingOfASend) {
    server.otherwise([&](const RecordedRequest& request) {
        std::optional<ScriptedResponse> original = originalMessageAnswer(request);
        if (!original) return ScriptedResponse::json(200, R"({"event_id":"$never"})");
        original->headers.emplace_back("Connection", "close");
        server.refuseHandshakes();
        return *original;
    });
    RunResult result = run("edit-message", {"-r", "!r:hs", "-t", kTxn, "-m", "new", "--id", "$orig"});

    expectFailed(result, "ConnectionError \"SSL connect error");
    ASSERT_FALSE(result.errorLines().empty());
    EXPECT_EQ(result.errorLines().back().rfind("corvane: ConnectionError \"SSL connect error", 0), 0u)
        << result.errorLines().back();
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(server.acceptedConnections(), 2u);
}

// A send redirected within its origin (307 and 308 keep the PUT and its body) has reached the
// homeserver, or the proxy in front of it, whatever then stops the request it is repeated as: the
// last line says that the message may be in the room. Here the redirect closes its connection and
// the new one fails at the handshake, so that the repeated request itself never went out.
TEST_F(MessageE2ETest, AFailureAfterASameOriginRedirectSaysTheMessageMayHaveBeenSent) {
    for (const int status : {307, 308}) {
        for (const std::string command : {"send-message", "edit-message"}) {
            SCOPED_TRACE(std::to_string(status) + ", " + command);
            HomeserverDouble proxied;
            proxied.otherwise([&proxied, status](const RecordedRequest& request) {
                if (std::optional<ScriptedResponse> original = originalMessageAnswer(request)) return *original;
                ScriptedResponse redirect = ScriptedResponse::json(status, "{}");
                redirect.headers.emplace_back("Location", "/moved" + request.target);
                redirect.headers.emplace_back("Connection", "close");
                proxied.refuseHandshakes();
                return redirect;
            });
            credentials = dir.write("proxied.json", R"({"access_token":")" + kToken + R"(","home_server":")" +
                                                        proxied.homeServer() + R"(","username":"bot"})")
                              .string();
            std::vector<std::string> options{"-r", "!r:hs", "-t", kTxn, "-m", "hi"};
            if (command == std::string("edit-message")) options.insert(options.end(), {"--id", "$orig"});
            RunResult result = run(command, options, "", {proxied.caCertificatePem()});

            const std::string words = std::string(": the ") + (command == "edit-message" ? "edit" : "message") +
                                      " may have been sent; run again with --transaction-id " + kTxn +
                                      " to send it at most once";
            expectFailed(result, words);
            ASSERT_FALSE(result.errorLines().empty());
            const std::string lastLine = result.errorLines().back();
            EXPECT_EQ(lastLine.rfind("corvane: ConnectionError \"SSL connect error", 0), 0u) << lastLine;
            EXPECT_TRUE(lastLine.ends_with(words)) << lastLine;
            const std::vector<RecordedRequest> requests = proxied.requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().method, "PUT");
            EXPECT_EQ(requests.back().path, sendPath("%21r:hs", kTxn));
            EXPECT_EQ(proxied.acceptedConnections(), 2u);
        }
    }
}

// The ID that the last line names is the one the message went out with, also when corvane made it.
TEST_F(MessageE2ETest, AFailureThatMayHaveSentTheMessageNamesTheGeneratedTransactionId) {
    server.otherwise([](const RecordedRequest& r) {
        return originalMessageAnswer(r).value_or(ScriptedResponse::matrixError(500, "M_UNKNOWN", "Internal server error"));
    });
    for (const std::string command : {"send-message", "edit-message"}) {
        SCOPED_TRACE(command);
        const std::size_t before = sends().size();
        std::vector<std::string> options{"-r", "!room:hs", "-m", "hi"};
        if (command == std::string("edit-message")) options.insert(options.end(), {"--id", "$orig"});
        RunResult result = run(command, options);

        const std::vector<RecordedRequest> requests = sends();
        ASSERT_EQ(requests.size(), before + 1);
        const std::string prefix = kSendPrefix + "%21room:hs/send/m.room.message/";
        ASSERT_EQ(requests.back().path.rfind(prefix, 0), 0u) << requests.back().path;
        const std::string txn = requests.back().path.substr(prefix.size());
        EXPECT_TRUE(isVersion4Uuid(txn)) << txn;
        const std::string words = " may have been sent; run again with --transaction-id " + txn + " to send it at most once";
        expectFailed(result, words);
        ASSERT_FALSE(result.errorLines().empty());
        EXPECT_TRUE(result.errorLines().back().ends_with(words)) << result.errorLines().back();
    }
}

// A homeserver that cannot be reached, or not trusted, was sent nothing: the last line does not
// say that the message may be in the room.
TEST_F(MessageE2ETest, AHomeserverNeverReachedKeepsTheWordsOfTheFailure) {
    TestCertificateAuthority stranger("another test CA");
    struct Case {
        std::string name;
        std::string homeServer;
        std::string trusted;
        std::string errorKind;
    };
    std::string closedPort;
    {
        HomeserverDouble gone;  // its port is free again once it has stopped
        closedPort = gone.homeServer();
    }
    for (const Case& c : std::vector<Case>{
             {"nothing listening", closedPort, server.caCertificatePem(), "ConnectionError \"Couldn't connect to server"},
             {"a certificate not trusted", server.homeServer(), stranger.certificatePem(), "ConnectionError"},
         }) {
        for (const std::string command : {"send-message", "edit-message"}) {
            SCOPED_TRACE(c.name + ", " + command);
            credentials = dir.write("unreached.json", R"({"access_token":")" + kToken + R"(","home_server":")" +
                                                          c.homeServer + R"(","username":"bot"})")
                              .string();
            std::vector<std::string> options{"-r", "!r:hs", "-t", kTxn, "-m", "hi"};
            if (command == std::string("edit-message")) options.insert(options.end(), {"--id", "$orig"});
            RunResult result = run(command, options, "", {c.trusted});

            expectFailed(result, c.errorKind);
            ASSERT_FALSE(result.errorLines().empty());
            EXPECT_EQ(result.errorLines().back().rfind("corvane: " + c.errorKind, 0), 0u) << result.errorLines().back();
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// The message is out by then: the last line says so and names its event, so that a caller that
// sees the failure does not send it again. A file-size limit fails the line as a full disk does,
// and where it cuts the line, the last line says how much of it was printed.
TEST_F(MessageE2ETest, AResultLineThatCannotBeWrittenFailsAfterTheSendWithoutSuccess) {
    // The homeserver's event ID reaches standard error unquoted, so its controls are escaped.
    server.on("PUT", sendPath("%21esc:hs", kTxn), ScriptedResponse::json(200, R"({"event_id":"$e\u001b[2J"})"));
    struct Case {
        std::string command;
        std::string room;
        std::string redirection;  // for standard output, through the shell
        std::string failure;
        std::string sent;     // what the last line says went out
        std::string eventId;  // as the last line and the log show it
        // A file-size limit (ulimit -f) that the line passes: it fails as on a full disk.
        std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
        std::string held = "";  // what the file that standard output appends to holds before
    };
    const std::string full = "<stdout>: write: No space left on device";
    const std::vector<Case> cases = {
        {"send-message", "!r:hs", ">/dev/full", full, "the message", "$new1"},
        {"edit-message", "!r:hs", ">/dev/full", full, "the edit", "$new2"},
        {"send-message", "!esc:hs", ">/dev/full", full, "the message", "$e\\ESC[2J"},
        {"send-message", "!r:hs", ">result.json", "<stdout>: write: File too large", "the message", "$new3", 40},
        {"send-message", "!r:hs", ">>result.json", "<stdout>: write: File too large", "the message", "$new4", 40,
         std::string(40, 'x')},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.command + " " + c.room + " " + c.redirection);
        RunRequest request;
        request.args = {"-c", "exec \"$0\" \"$@\" " + c.redirection, CORVANE_BINARY, c.command, "-a", credentials,
                        "-r", c.room, "-t", kTxn, "-m", "hi"};
        if (c.command == "edit-message") request.args.insert(request.args.end(), {"--id", "$orig"});
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        request.fileSizeLimit = c.fileSizeLimit;
        dir.write("result.json", c.held);
        RunResult result = runWithTestTrust("/bin/sh", request);

        const std::string line = resultLine(c.eventId, kTxn);
        const std::size_t printed = c.fileSizeLimit ? *c.fileSizeLimit - c.held.size() : 0;
        const std::string lastLine =
            c.failure + ": " + c.sent + " was sent as event " + c.eventId + ", but " +
            (printed == 0 ? "its result could not be printed"
                          : "only " + std::to_string(printed) + " of " + std::to_string(line.size()) +
                                " bytes of its result line were printed") +
            "; do not send it again";
        if (c.fileSizeLimit) {
            EXPECT_EQ(readFileBytes(dir / "result.json"), c.held + line.substr(0, printed));
        }
        expectFailed(result, lastLine, true);
        ASSERT_FALSE(result.errorLines().empty());
        EXPECT_EQ(result.errorLines().back(), "corvane: " + lastLine);
        EXPECT_TRUE(hasEntry(parseLogEntries(result.standardError), "EventId {unEventId = \"" + c.eventId + "\"}"));
        EXPECT_EQ(sends().size(), i + 1);
    }
}

// A termination signal once the message may have gone out ends the run by that signal, with a
// last line that says so in the words of a failure there: from the send until its answer, that the
// message may have been sent, with the transaction ID to run again with (also one corvane made);
// from the answer on, as which event it was sent, and that its result may have been printed, whole
// or in part: while the result line waits for a full pipe, and where every byte is in the pipe
// (the writing thread held for good where the write returns). Before that (an edit's read of its
// target), and once the line is printed (held where "Success!" is logged), it ends the run at once
// with nothing said. SIGQUIT, SIGUSR1, SIGALRM, a real-time
// signal (named as the shell names it) and a fault signal that another process sent (kill -ABRT,
// kill -SEGV) do what SIGTERM does.
TEST_F(MessageE2ETest, ATerminationSignalOnceTheMessageMayHaveGoneOutSaysSoAndEndsByThatSignal) {
    ScriptedResponse hanging = ScriptedResponse::json(200, R"({"event_id":"$late"})");
    hanging.delay = std::chrono::seconds(60);  // cut short when the double stops
    server.on("PUT", sendPath("%21held:hs", kTxn), hanging);
    const std::string prefix = kSendPrefix + "%21generated:hs/send/m.room.message/";
    server.otherwise([&](const RecordedRequest& r) {
        if (r.path.rfind(prefix, 0) == 0) return hanging;
        if (r.method == "GET" && r.path.ends_with("heldread")) return hanging;
        if (std::optional<ScriptedResponse> original = originalMessageAnswer(r)) return *original;
        return ScriptedResponse::json(200, R"({"event_id":"$sent"})");
    });
    enum class During { Read, Send, ResultLine, LineWritten, Printed };
    struct Case {
        std::string command;
        int signalNumber;
        During during;
        std::string room;
        bool givenId;  // -t kTxn, or an ID corvane makes
        std::string words;  // after "stopped by SIG...", with the ID for "<txn>"; "" for no line
        std::string name = "";  // the signal's name in the line; "" for "SIG" + its abbreviation
    };
    const std::string mayHaveBeenSent = " may have been sent; run again with --transaction-id <txn> to send it at most once";
    const std::string sent =
        " was sent as event $sent, and its result may have been printed, whole or in part; do not send it again";
    const std::vector<Case> cases = {
        {"send-message", SIGTERM, During::Send, "!held:hs", true, ": the message" + mayHaveBeenSent},
        {"edit-message", SIGINT, During::Send, "!held:hs", true, ": the edit" + mayHaveBeenSent},
        {"send-message", SIGHUP, During::Send, "!generated:hs", false, ": the message" + mayHaveBeenSent},
        {"send-message", SIGQUIT, During::Send, "!held:hs", true, ": the message" + mayHaveBeenSent},
        {"send-message", SIGUSR1, During::Send, "!held:hs", true, ": the message" + mayHaveBeenSent},
        {"send-message", SIGALRM, During::Send, "!held:hs", true, ": the message" + mayHaveBeenSent},
        {"send-message", SIGABRT, During::Send, "!held:hs", true, ": the message" + mayHaveBeenSent},
        {"edit-message", SIGSEGV, During::Send, "!held:hs", true, ": the edit" + mayHaveBeenSent},
        {"send-message", SIGRTMIN + 3, During::Send, "!held:hs", true, ": the message" + mayHaveBeenSent,
         "SIGRTMIN+3"},
        {"send-message", SIGTERM, During::ResultLine, "!r:hs", true, ": the message" + sent},
        {"edit-message", SIGTERM, During::ResultLine, "!r:hs", true, ": the edit" + sent},
        {"send-message", SIGUSR1, During::ResultLine, "!r:hs", true, ": the message" + sent},
        {"send-message", SIGBUS, During::ResultLine, "!r:hs", true, ": the message" + sent},
        {"send-message", SIGRTMAX, During::ResultLine, "!r:hs", true, ": the message" + sent, "SIGRTMAX"},
        {"send-message", SIGRTMAX - 14, During::ResultLine, "!r:hs", true, ": the message" + sent, "SIGRTMAX-14"},
        {"send-message", SIGTERM, During::LineWritten, "!r:hs", true, ": the message" + sent},
        {"edit-message", SIGINT, During::LineWritten, "!r:hs", true, ": the edit" + sent},
        {"edit-message", SIGTERM, During::Read, "!r:hs", true, ""},
        {"send-message", SIGTERM, During::Printed, "!r:hs", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + ", " + strsignal(c.signalNumber) + ", " + c.room);
        const std::size_t before = server.requests().size();
        std::vector<std::string> options{"-r", c.room, "-m", "hi"};
        if (c.givenId) options.insert(options.end(), {"-t", kTxn});
        if (c.command == "edit-message")
            options.insert(options.end(), {"--id", c.during == During::Read ? "$heldread" : "$orig"});
        RunRequest request;
        request.args = {c.command, "--credentials", credentials};
        request.args.insert(request.args.end(), options.begin(), options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        int endedBy = 0;  // the signal that ended the run
        std::string standardError;
        if (c.during == During::ResultLine || c.during == During::LineWritten || c.during == During::Printed) {
            // Standard output is a pipe left full: the result line waits there, and is held where it
            // is written, when the signal is sent. Or one with room: the signal is sent where the
            // write of the result line returns, its thread held there for good, or where the first
            // log line after the result line is written.
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
            const std::string full(4096, 'x');
            while (c.during == During::ResultLine && ::write(ends[1], full.data(), full.size()) > 0) {
            }
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
            bool printed = false;
            std::optional<pid_t> writing;  // the thread that entered the result line's write
            const TestTrustStart start(CORVANE_BINARY, request);
            const std::string log = (dir / "log").string();
            const auto runAt = c.during == During::LineWritten ? corvane::testing::runHoldingAtFirstCall
                                                               : corvane::testing::runActingAtFirstCall;
            const corvane::testing::SignalledRun run = runAt(
                [&]() -> int {
                    const int null = ::open("/dev/null", O_RDONLY);
                    const int error = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    start.exec(null, ends[1], error);
                },
                c.signalNumber,
                [&](const corvane::testing::CallStop& stop) {
                    if (stop.call.op == PTRACE_SYSCALL_INFO_EXIT) return writing == stop.thread;
                    if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY || stop.call.entry.nr != SYS_write) return false;
                    if (c.during == During::LineWritten) {
                        if (stop.call.entry.args[0] == STDOUT_FILENO) writing = stop.thread;
                        return false;
                    }
                    if (c.during == During::ResultLine || printed) {
                        return stop.call.entry.args[0] == (printed ? STDERR_FILENO : STDOUT_FILENO);
                    }
                    printed = stop.call.entry.args[0] == STDOUT_FILENO;
                    return false;
                },
                [&](pid_t child) { ::kill(child, c.signalNumber); });
            if (c.during == During::LineWritten || c.during == During::Printed) {
                std::string line(4096, '\0');
                const ssize_t got = ::read(ends[0], line.data(), line.size());
                line.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                EXPECT_EQ(line, resultLine("$sent", kTxn));
            }
            ::close(ends[0]);
            ::close(ends[1]);
            EXPECT_TRUE(run.signalled) << "the result line was never written";
            if (WIFSIGNALED(run.waitStatus)) endedBy = WTERMSIG(run.waitStatus);
            standardError = readFileBytes(log);
        } else {
            // The request that the signal follows has reached the homeserver, which holds its answer.
            request.whileRunning = [&](pid_t child) {
                if (server.waitForRequests(before + 1 + (c.command == "edit-message" && c.during == During::Send),
                                           std::chrono::seconds(10)))
                    ::kill(child, c.signalNumber);
            };
            const RunResult result = runCorvane(request);
            EXPECT_EQ(result.standardOutput, "");
            endedBy = result.termSignal;
            standardError = result.standardError;
        }
        EXPECT_EQ(endedBy, c.signalNumber) << standardError;
        std::string txn = kTxn;
        const std::vector<RecordedRequest> all = server.requests();
        if (!c.givenId) {
            ASSERT_EQ(all.size(), before + 1);
            txn = all.back().path.substr(prefix.size());
            EXPECT_TRUE(isVersion4Uuid(txn)) << txn;
        }
        std::string words = c.words;
        if (const std::size_t at = words.find("<txn>"); at != std::string::npos) words.replace(at, 5, txn);
        const std::string name = c.name.empty() ? "SIG" + std::string(sigabbrev_np(c.signalNumber)) : c.name;
        const std::string lastLine = words.empty() ? "" : "corvane: stopped by " + name + words;
        const std::size_t lastLineFeed = standardError.rfind('\n', standardError.size() - 2);
        const std::string last = standardError.substr(lastLineFeed == std::string::npos ? 0 : lastLineFeed + 1);
        if (lastLine.empty()) {
            EXPECT_EQ(standardError.find("\ncorvane: "), std::string::npos) << standardError;
        } else {
            EXPECT_EQ(last, lastLine + "\n") << standardError;
        }
        EXPECT_EQ(standardError.find(kToken), std::string::npos);
    }
}

// A signal before the message's request has gone out (here in its TLS handshake, which the
// server never answers) ends the run by that signal with nothing said: nothing can have reached
// the homeserver, and a run again needs no transaction ID.
TEST_F(MessageE2ETest, ASignalBeforeTheRequestHasGoneOutSaysNothing) {
    SilentServer silent;
    const std::string unanswered = dir.write("silent.json", R"({"access_token":")" + kToken + R"(","home_server":")" +
                                                                silent.homeServer() + R"(","username":"bot"})")
                                       .string();
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        RunRequest request = messageRequest("send-message", {"-r", "!r:hs", "-m", "hi", "-t", kTxn});
        request.args[2] = unanswered;
        request.whileRunning = [&](pid_t child) {
            if (silent.waitForHello(std::chrono::seconds(10))) ::kill(child, signalNumber);
        };
        const RunResult result = runCorvane(request);
        EXPECT_EQ(result.termSignal, signalNumber) << result.standardError;
        for (const std::string& line : result.errorLines()) EXPECT_FALSE(line.starts_with("corvane: ")) << line;
    }
}

// A signal after an edit's read ends the run by that signal, saying that the edit may have been
// sent only once the edit has gone out: the read's request does not count. The thread that sends
// is held for good where the signal is sent: where the edit's announcement is logged; at the
// connection that libcurl makes to send the edit again, the kept one having died once the double
// read it; and at the edit's own connection, the read's having been closed after its answer.
TEST_F(MessageE2ETest, ASignalAfterAnEditsReadSaysTheEditMayHaveBeenSentOnlyOnceItHasGoneOut) {
    enum class HeldAt { Announcement, ResendConnection, NewConnection };
    struct Case {
        std::string name;
        HeldAt heldAt;
        std::size_t edits;  // that the double read
        std::string words;  // after "stopped by SIGTERM"; "" for no line
    };
    const std::vector<Case> cases = {
        {"the announcement", HeldAt::Announcement, 0, ""},
        {"the resend's connection", HeldAt::ResendConnection, 1,
         ": the edit may have been sent; run again with --transaction-id " + kTxn + " to send it at most once"},
        {"a new connection", HeldAt::NewConnection, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeserverDouble target;
        ScriptedResponse dropped;
        dropped.dropConnection = true;
        target.on("PUT", sendPath("%21r:hs", kTxn), dropped);
        target.otherwise([&](const RecordedRequest& request) {
            std::optional<ScriptedResponse> original = originalMessageAnswer(request);
            if (!original) return ScriptedResponse::json(404, "{}");
            if (c.heldAt == HeldAt::NewConnection) original->headers.emplace_back("Connection", "close");
            return *original;
        });
        RunRequest request = messageRequest("edit-message", {"-l", "debug", "-r", "!r:hs", "--id", "$orig", "-m",
                                                             "hi", "-t", kTxn});
        request.args[2] = dir.write("target.json", R"({"access_token":")" + kToken + R"(","home_server":")" +
                                                       target.homeServer() + R"(","username":"bot"})")
                              .string();
        request.trustedCaPems = {target.caCertificatePem()};
        const TestTrustStart start(CORVANE_BINARY, request);
        const std::string log = (dir / "log").string();
        const corvane::testing::SignalledRun run = corvane::testing::runHoldingAtFirstCall(
            [&]() -> int {
                const int null = ::open("/dev/null", O_RDWR);
                const int error = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                start.exec(null, null, error);
            },
            SIGTERM,
            [&](const corvane::testing::CallStop& stop) {
                if (stop.call.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
                const auto& args = stop.call.entry.args;
                if (c.heldAt == HeldAt::Announcement)
                    return stop.call.entry.nr == SYS_write && args[0] == STDERR_FILENO &&
                           bytesAt(stop.thread, args[1], args[2]).find("Sending message") != std::string::npos;
                // The first connection to the double once it has read the edit's target.
                if (stop.call.entry.nr != SYS_connect || target.requests().empty()) return false;
                const std::string address = bytesAt(stop.thread, args[1], args[2]);
                sockaddr_in6 peer{};  // the port sits at the same place in sockaddr_in
                std::memcpy(&peer, address.data(), std::min(address.size(), sizeof peer));
                return (peer.sin6_family == AF_INET || peer.sin6_family == AF_INET6) &&
                       ntohs(peer.sin6_port) == target.port();
            },
            [](pid_t child) { ::kill(child, SIGTERM); });
        const std::string standardError = readFileBytes(log);
        EXPECT_TRUE(run.signalled) << standardError;
        EXPECT_TRUE(WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == SIGTERM) << standardError;
        const std::vector<RecordedRequest> all = target.requests();
        ASSERT_EQ(all.size(), 1 + c.edits) << standardError;
        EXPECT_EQ(all.front().method, "GET");
        if (c.words.empty()) {
            EXPECT_EQ(standardError.find("\ncorvane: "), std::string::npos) << standardError;
        } else {
            EXPECT_TRUE(standardError.ends_with("\ncorvane: stopped by SIGTERM" + c.words + "\n")) << standardError;
        }
    }
}

// A reader that leaves while the message is sent is done with its result: status 0, no last line
// and no failure logged, but a warning that names the sent event. A FIFO's reader that closes, and
// a TCP reader that leaves by a reset, which the write meets as ECONNRESET rather than a broken pipe.
TEST_F(MessageE2ETest, AReaderThatLeavesDuringTheSendEndsTheRunWithStatusZero) {
    const std::string fifo = (dir / "reader").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string command;
        bool tcp;  // a TCP connection as standard output, in place of the FIFO
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"send-message", false, "<stdout>: write: Broken pipe"},
        {"edit-message", false, "<stdout>: write: Broken pipe"},
        {"send-message", true, "<stdout>: write: Connection reset by peer"},
        {"edit-message", true, "<stdout>: write: Connection reset by peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + (c.tcp ? " TCP" : " FIFO"));
        std::optional<LoopbackTcp> tcp;
        int reader = -1;
        RunRequest request;
        request.args = {"-c", std::string("exec \"$0\" \"$@\" ") + (c.tcp ? "" : ">reader"), CORVANE_BINARY, c.command,
                        "-a", credentials, "-r", "!r:hs", "-t", kTxn, "-m", "hi"};
        if (c.tcp) {
            request.standardOutputDescriptor = tcp.emplace().writer();
        } else {
            // Opened without waiting, so that the shell's open for writing finds a reader at once.
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        server.onCall("PUT", sendPath("%21r:hs", kTxn), [&](const RecordedRequest&) {
            if (tcp) {
                const linger abort{1, 0};
                ::setsockopt(tcp->reader(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                tcp->closeReader();
            }
            if (reader >= 0) ::close(std::exchange(reader, -1));
            return ScriptedResponse::json(200, R"({"event_id":"$gone"})");
        });
        if (c.command == "edit-message") request.args.insert(request.args.end(), {"--id", "$orig"});
        request.trustedCaPems = {server.caCertificatePem()};
        request.workingDirectory = dir.path();
        RunResult result = runWithTestTrust("/bin/sh", request);
        if (reader >= 0) ::close(reader);

        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError.find("\ncorvane: "), std::string::npos) << result.standardError;
        const std::vector<LogEntry> entries = parseLogEntries(result.standardError);
        std::vector<LogEntry> warnings;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(warnings),
                     [](const LogEntry& e) { return e.level == "WARNING" || e.level == "ERROR"; });
        ASSERT_EQ(warnings.size(), 1u) << result.standardError;
        EXPECT_EQ(warnings[0].level, "WARNING");
        EXPECT_EQ(warnings[0].module, "Corvane.App");
        EXPECT_EQ(warnings[0].message, "The result line could not be written, as its reader left (" + c.failure +
                                           "): the " + (c.command == "edit-message" ? "edit" : "message") +
                                           " was sent as event $gone");
        EXPECT_FALSE(hasEntry(entries, "Success!"));
    }
    EXPECT_EQ(sends().size(), cases.size());
}

// A socket whose delivery nothing tells (UDP, multipath TCP) is kept as standard output: the
// message is sent, and the line goes out as to any socket; with no one there it is lost, as to a
// TCP peer that has closed.
TEST_F(MessageE2ETest, ASocketWhoseDeliveryNothingTellsIsKeptAndTheMessageSent) {
    std::size_t sent = 0;
    for (const LoopbackKind kind : {LoopbackKind::Udp, LoopbackKind::MultipathTcp}) {
        SCOPED_TRACE(describe(kind));
        std::optional<LoopbackSocket> socket = LoopbackSocket::make(kind);
        if (!socket) continue;
        RunRequest request;
        request.args = {"send-message", "-a", credentials, "-r", "!r:hs", "-t", kTxn, "-m", "hi"};
        request.trustedCaPems = {server.caCertificatePem()};
        request.standardOutputDescriptor = socket->writer();
        RunResult result = runCorvane(request);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(sends().size(), ++sent);
        EXPECT_EQ(socket->readToEnd(), resultLine("$new" + std::to_string(sent), kTxn));
    }
}

// A Unix datagram or seqpacket socket shut for writing, by its holder or by its peer's shutdown of
// reading, is found only by the write, as no send tells it without sending a message: the message
// is sent, and its line is lost with status 0, as for a reader that left.
TEST_F(MessageE2ETest, AUnixDatagramOrSeqpacketSocketShutForWritingLosesTheLineWithStatusZero) {
    struct Case {
        std::string name;
        int type;
        bool peerShutsReading;  // else the command's own end is shut for writing
    };
    const std::vector<Case> cases = {
        {"datagram socket shut for writing", SOCK_DGRAM, false},
        {"datagram socket whose peer shut its reading", SOCK_DGRAM, true},
        {"seqpacket socket shut for writing", SOCK_SEQPACKET, false},
        {"seqpacket socket whose peer shut its reading", SOCK_SEQPACKET, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(c.peerShutsReading ? ::shutdown(fds[1], SHUT_RD) : ::shutdown(fds[0], SHUT_WR), 0);
        RunRequest request;
        request.args = {"send-message", "-a", credentials, "-r", "!r:hs", "-t", kTxn, "-m", "hi"};
        request.trustedCaPems = {server.caCertificatePem()};
        request.standardOutputDescriptor = fds[0];
        RunResult result = runCorvane(request);
        char buffer[256];
        const ssize_t received = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_LE(received, 0) << "a line arrived";  // none waiting, or the end of a seqpacket peer shut
        EXPECT_EQ(result.standardError.find("\ncorvane: "), std::string::npos) << result.standardError;
        EXPECT_EQ(sends().size(), i + 1);
    }
}

// A standard output closed, open for reading only, a pipe that nobody reads any more, a socket
// whose peer has closed or that never had one, or a terminal that has hung up could never take the
// result line: a caller that saw the failure would send the message again. (The frame holds a
// closed one open for reading, so no descriptor the run opens takes its place and both fail alike.)
TEST_F(MessageE2ETest, AStandardOutputThatCannotBeWrittenEndsTheRunBeforeTheSend) {
    struct Case {
        std::string redirection;       // for standard output, through the shell
        std::optional<Unread> reader;  // what stands there instead of a pipe that the test reads
        std::string failure;
    };
    const std::string noReader = "<stdout>: write: no one reads it (a pipe whose reading end is closed, a socket whose "
                                 "peer has closed or that has none, or a terminal that has hung up)";
    const std::string shut = "<stdout>: write: the socket can carry nothing more to its reader, as its writing or its "
                             "peer's reading was shut";
    using enum Unread;
    for (const std::string command : {"send-message", "edit-message"}) {
        for (const Case& c : std::vector<Case>{{"1>&-", std::nullopt, "<stdout>: write: Bad file descriptor"},
                                               {"1</dev/null", std::nullopt, "<stdout>: write: Bad file descriptor"},
                                               {"", PipeWithoutReader, noReader},
                                               {"", SocketWithoutPeer, noReader},
                                               {"", HungUpTerminal, noReader},
                                               {"", DatagramSocketNeverConnected, noReader},
                                               {"", ShutForWriting, shut},
                                               {"", PeerShutReading, shut}}) {
            SCOPED_TRACE(command + " " + c.failure + " " + c.redirection + (c.reader ? describe(*c.reader) : ""));
            RunRequest request;
            request.args = {"-c", "exec \"$0\" \"$@\" " + c.redirection, CORVANE_BINARY, command, "-a", credentials,
                            "-r", "!r:hs", "-t", kTxn, "-m", "hi"};
            if (command == "edit-message") request.args.insert(request.args.end(), {"--id", "$orig"});
            std::optional<UnreadOutput> unread;
            if (c.reader) unread.emplace(*c.reader, request);
            request.trustedCaPems = {server.caCertificatePem()};
            RunResult result = runWithTestTrust("/bin/sh", request);

            expectFailed(result, c.failure);
            EXPECT_NE(result.standardError.find("\ncorvane: " + c.failure + "\n"), std::string::npos)
                << result.standardError;
            EXPECT_FALSE(hasEntry(parseLogEntries(result.standardError),
                                  "Creating request handler for \"" + server.homeServer() + "\"…"));
        }
    }
    EXPECT_EQ(server.acceptedConnections(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// A body or the credentials read from a standard input that corvane was not given (`<&-`) are
// missing, as `cat /dev/stdin <&-` finds it: never the stand-in that holds its number. Nothing is
// sent.
TEST_F(MessageE2ETest, ABodyOrCredentialsFromAClosedStandardInputAreMissingAndNothingIsSent) {
    struct Case {
        std::string command;
        std::vector<std::string> options;
        std::string path;  // the file read from standard input
    };
    for (const Case& c : std::vector<Case>{{"send-message", {"-a", credentials, "-f", "/dev/stdin"}, "/dev/stdin"},
                                           {"edit-message", {"-a", credentials, "--id", "$orig"}, "/dev/stdin"},
                                           {"send-message", {"-a", "/dev/fd/0", "-m", "hi"}, "/dev/fd/0"}}) {
        SCOPED_TRACE(c.command + " " + c.options[1] + " " + c.options[2]);
        RunRequest request;
        request.args = {c.command, "-r", "!r:hs"};
        request.args.insert(request.args.end(), c.options.begin(), c.options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        RunResult result = runCorvaneRedirected("<&-", request);

        const std::string failure = c.path + ": open: No such file or directory";
        expectFailed(result, failure);
        EXPECT_NE(result.standardError.find("\ncorvane: " + failure + "\n"), std::string::npos) << result.standardError;
    }
    EXPECT_EQ(server.acceptedConnections(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// Standard input's file serves one role in a run, whichever road leads to it: a second role would
// read what the first left, or the same bytes again where its road opens the file anew (the
// credentials sent as the message). The second is refused before any request, naming both. The
// file is known by what it is, so the refusal holds where a sandbox denies kcmp(2) too.
TEST_F(MessageE2ETest, StandardInputsFileByAnyRoadServesOneRoleAndASecondIsRefusedBeforeAnyRequest) {
    const std::string in = "IN";  // stands for the spelling in a row
    const std::string body = dir.write("body.txt", "<b>body</b>").string();
    struct Case {
        std::string command;
        std::vector<std::string> options;
        std::string refused;  // the path of the second role
        std::string first;
        std::string second;
    };
    // Standard input holds the credentials where they are read through it, else a body.
    const std::vector<Case> cases{
        {"send-message", {"-a", in}, "/dev/stdin", "the credentials file", "the message body"},
        {"send-message", {"-a", in, "-f", credentials}, credentials, "the credentials file", "the message body"},
        {"send-message", {"-a", credentials, "--html-message-file", in}, in, "the message body", "the HTML body"},
        {"send-message", {"-a", credentials, "-f", in, "--html-message-file", in}, in, "the message body",
         "the HTML body"},
        {"edit-message", {"--id", "$orig", "-a", in}, "/dev/stdin", "the credentials file", "the new message body"},
        {"edit-message", {"--id", "$orig", "-a", credentials, "--compat-message-file", in}, in,
         "the new message body", "the fallback body"},
        {"edit-message", {"--id", "$orig", "-a", credentials, "-m", "hi", "--html-message-file", in,
                          "--compat-html-message-file", in},
         in, "the new HTML body", "the fallback HTML body"},
    };
    struct Road {
        std::string spelling;
        std::string redirections;  // after standard input's own
        bool kcmpDenied = false;
    };
    std::vector<Road> roads;
    for (const std::string& spelling : kStandardInputPaths) {
        roads.push_back({spelling, kStandardInputCopy});
        roads.push_back({spelling, kStandardInputCopy, true});
    }
    // A new open of the file through /proc, and the file's own path, which the rows name by it.
    roads.push_back({"/dev/fd/5", " 5</proc/self/fd/0"});
    roads.push_back({"OWN", ""});
    for (const Road& road : roads) {
        for (const Case& c : cases) {
            const bool credentialsIn = *(std::find(c.options.begin(), c.options.end(), "-a") + 1) == in;
            const std::string file = credentialsIn ? credentials : body;
            const std::string spelling = road.spelling == "OWN" ? file : road.spelling;
            std::vector<std::string> options = c.options;
            std::replace(options.begin(), options.end(), in, spelling);
            const std::string refused = c.refused == in ? spelling : c.refused;
            SCOPED_TRACE(c.command + " " + spelling + road.redirections + (road.kcmpDenied ? " (no kcmp): " : ": ") +
                         c.second);
            RunRequest request;
            request.args = {c.command, "-r", kRoom};
            request.args.insert(request.args.end(), options.begin(), options.end());
            request.trustedCaPems = {server.caCertificatePem()};
            request.kcmpDenied = road.kcmpDenied;
            RunResult result = runCorvaneRedirected("< '" + file + "'" + road.redirections, request);

            const std::string failure = refused + ": open: standard input is already " + c.first +
                                        "; it cannot also be " + c.second;
            expectFailed(result, failure);
            EXPECT_NE(result.standardError.find("\ncorvane: " + failure + "\n"), std::string::npos)
                << result.standardError;
        }
    }
    EXPECT_EQ(server.acceptedConnections(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

// Where no role reads standard input's file, or one alone does, it is read as any file is, and one
// file named by its path for two roles, neither of them standard input, serves both. A device that
// every reader reads alike is no conflict.
TEST_F(MessageE2ETest, StandardInputsFileInOneRoleAndOneFileInTwoOthersAreReadAsUsual) {
    const std::string body = dir.write("body.txt", "<b>same</b>").string();
    const std::string empty = R"({"body":"","msgtype":"m.text"})";
    struct Case {
        std::vector<std::string> options;
        std::string standardInput;  // the file on it
        std::string sent;           // the exact request body
    };
    for (const Case& c : std::vector<Case>{
             {{"-a", "/dev/fd/0", "-m", "hi"}, credentials, R"({"body":"hi","msgtype":"m.text"})"},
             {{"-a", credentials, "-m", "hi"}, credentials, R"({"body":"hi","msgtype":"m.text"})"},
             {{"-a", credentials, "-f", body, "--html-message-file", body}, "/dev/null",
              R"({"body":"<b>same</b>","format":"org.matrix.custom.html","formatted_body":"<b>same</b>",)"
              R"("msgtype":"m.text"})"},
             {{"-a", credentials, "-f", "/dev/null"}, "/dev/null", empty},
             {{"-a", credentials, "-f", "/dev/fd/0", "--html-message-file", "/dev/null"}, "/dev/null",
              R"({"body":"","format":"org.matrix.custom.html","formatted_body":"","msgtype":"m.text"})"},
         }) {
        SCOPED_TRACE(c.options[1] + " " + c.options[2] + " < " + c.standardInput);
        RunRequest request;
        request.args = {"send-message", "-r", kRoom, "-t", kTxn};
        request.args.insert(request.args.end(), c.options.begin(), c.options.end());
        request.trustedCaPems = {server.caCertificatePem()};
        const std::size_t before = sends().size();
        RunResult result = runCorvaneRedirected("< '" + c.standardInput + "'", request);

        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        std::vector<RecordedRequest> requests = sends();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().body, c.sent);
    }
}

// A text that is not UTF-8 would reach the homeserver changed; an empty event ID names no event.
// The parser refuses either before anything is read or sent.
TEST_F(MessageE2ETest, AnOptionTextThatCannotBeSentEndsTheRunBeforeAnyRequest) {
    struct Case {
        std::string command;
        std::vector<std::string> options;
        std::string firstLine;
    };
    for (const Case& c : std::vector<Case>{
             {"send-message", {"-r", "!r:hs", "-m", "hi\xFF"}, "--message: invalid byte sequence (not UTF-8 text)"},
             {"send-message", {"-r", "!r:hs", "-m", "hi", "--html-message", "<b>\xFF</b>"},
              "--html-message: invalid byte sequence (not UTF-8 text)"},
             {"send-message", {"-r", "!r\xFF:hs", "-m", "hi"}, "--room-id: invalid byte sequence (not UTF-8 text)"},
             {"send-message", {"-r", "!r:hs", "-m", "hi", "--reply-to", "$\xFF"},
              "--reply-to: invalid byte sequence (not UTF-8 text)"},
             {"send-message", {"-r", "!r:hs", "-m", "hi", "--reply-to="}, "--reply-to: cannot parse value `'"},
             {"edit-message", {"-r", "!r:hs", "-m", "hi", "--id", "$\xFF"}, "--id: invalid byte sequence (not UTF-8 text)"},
             {"edit-message", {"-r", "!r:hs", "-m", "hi", "--id", ""}, "--id: cannot parse value `'"},
             {"edit-message", {"-r", "!r:hs", "-m", "hi", "--id", "$e", "--compat-message", "\xFF"},
              "--compat-message: invalid byte sequence (not UTF-8 text)"},
             {"edit-message", {"-r", "!r:hs", "-m", "hi", "--id", "$e", "--compat-html-message", "\xFF"},
              "--compat-html-message: invalid byte sequence (not UTF-8 text)"},
         }) {
        SCOPED_TRACE(c.firstLine);
        RunResult result = run(c.command, c.options);

        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError.rfind(c.firstLine + "\nUsage: corvane " + c.command, 0), 0u)
            << result.standardError;
    }
    EXPECT_EQ(server.acceptedConnections(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MessageE2ETest, AStandardErrorThatTakesNoLineChangesNeitherTheStatusNorTheResultLine) {
    server.on("PUT", sendPath("%21refused:hs", kTxn), ScriptedResponse::matrixError(403, "M_FORBIDDEN", "Not in room"));
    struct Case {
        std::string name;
        std::string redirection;  // for standard error, through the shell
        bool closedPipe;
        std::string room;
        int exitCode;
        std::string output;
    };
    // At debug level every step logs, the result line's own step included.
    const std::vector<Case> cases = {
        {"full disk, sent", "2>/dev/full", false, "!r:hs", 0, resultLine("$new1", kTxn)},
        {"pipe without reader, sent", "", true, "!r:hs", 0, resultLine("$new2", kTxn)},
        // A failure still fails, though neither its log line nor its last line can be written.
        {"full disk, refused", "2>/dev/full", false, "!refused:hs", 1, ""},
        {"pipe without reader, refused", "", true, "!refused:hs", 1, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        RunRequest request;
        request.args = {"-c", "exec \"$0\" \"$@\" " + c.redirection, CORVANE_BINARY, "send-message", "-a", credentials,
                        "-l", "debug", "-r", c.room, "-t", kTxn, "-m", "hi"};
        request.standardErrorClosed = c.closedPipe;
        request.trustedCaPems = {server.caCertificatePem()};
        RunResult result = runWithTestTrust("/bin/sh", request);

        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.standardOutput, c.output);
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(server.requests().size(), i + 1);
    }
}

// CAs are looked up by subject hash where the system's certificate directory has such names and
// each leads to a certificate, so the bundle is not read there; otherwise the bundle is (with the
// directory, as libcurl's defaults have it). Either way only the system store counts: another
// CA's homeserver is a connection error with nothing sent.
TEST_F(MessageE2ETest, TrustComesFromTheHashedDirectoryOrElseFromTheBundle) {
    TestCertificateAuthority otherCa("another test CA");
    struct Case {
        std::string name;
        TestCaPlace place;
        SystemHashedNames systemHashedNames;
        bool trustsServer;  // false: the store holds another CA in its place
        bool sent;
    };
    using enum SystemHashedNames;
    for (const Case& c : std::vector<Case>{
             {"hashed directory", TestCaPlace::BundleAndHashedNames, Leading, true, true},
             {"hashed directory, another CA", TestCaPlace::BundleAndHashedNames, Leading, false, false},
             {"hashed directory, the CA by hash only", TestCaPlace::HashedNamesOnly, Leading, true, true},
             {"hashed directory, the CA in the unread bundle only", TestCaPlace::BundleOnly, Leading, true, false},
             {"bundle alone", TestCaPlace::BundleOnly, None, true, true},
             {"bundle alone, another CA", TestCaPlace::BundleOnly, None, false, false},
             {"hashed names that dangle, the CA in the bundle", TestCaPlace::BundleOnly, Dangling, true, true},
             {"hashed names that dangle, another CA", TestCaPlace::BundleOnly, Dangling, false, false},
             {"hashed names that dangle, the CA by a hash that leads to it", TestCaPlace::HashedNamesOnly, Dangling,
              true, true},
             {"hashed names that lead to certificates cut short, the CA in the bundle", TestCaPlace::BundleOnly,
              CutShort, true, true},
             {"hashed names that lead to certificates OpenSSL's PEM reader refuses, the CA in the bundle",
              TestCaPlace::BundleOnly, EndLineRunsOn, true, true},
         }) {
        SCOPED_TRACE(c.name);
        const std::size_t sentBefore = server.requests().size();
        RunRequest request;
        request.args = {"send-message", "--credentials", credentials, "-r", "!r:hs", "-m", "hi", "-t", kTxn};
        request.trustedCaPems = {c.trustsServer ? server.caCertificatePem() : otherCa.certificatePem()};
        request.testCaPlace = c.place;
        request.systemHashedNames = c.systemHashedNames;
        RunResult result = runCorvane(request);

        if (c.sent) {
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_EQ(result.standardOutput, resultLine("$new" + std::to_string(sentBefore + 1), kTxn));
        } else {
            expectFailed(result, "ConnectionError");
        }
        EXPECT_EQ(server.requests().size(), sentBefore + (c.sent ? 1 : 0));
    }
}

TEST_F(MessageE2ETest, BadCredentialsOrAMissingFileStopBeforeAnyRequest) {
    struct Case {
        std::string name;
        std::string command;
        std::string credentialsBytes;
        std::vector<std::string> options;
        std::string errorKind;
        std::string lastStep;  // the last log line before the failure
    };
    const std::string missing = (dir / "missing.txt").string();
    const std::string good = R"({"access_token":")" + kToken + R"(","home_server":")" + server.homeServer() +
                             R"(","username":"bot"})";
    for (const Case& c : std::vector<Case>{
             {"credentials that are no JSON", "send-message", "{\"access_token\":", {}, "user error (", "credentials"},
             {"credentials without a token", "edit-message", R"({"home_server":"h","username":"u"})", {"--id", "$e"},
              "user error (", "credentials"},
             {"a token no bearer token holds", "send-message",
              R"({"access_token":")" + kToken + R"(\u001b[2J","home_server":")" + server.homeServer() +
                  R"(","username":"bot"})",
              {}, "user error (Error in $['access_token']: ", "credentials"},
             {"missing message file", "send-message", good, {"-f", missing}, missing, "Reading message"},
             {"missing fallback file", "edit-message", good, {"--id", "$e", "-m", "x", "--compat-message-file", missing},
              missing, "Reading new old API-compatible message message body"},
         }) {
        SCOPED_TRACE(c.name);
        credentials = dir.write("creds-" + c.command + ".json", c.credentialsBytes).string();
        std::vector<std::string> options{"-r", "!r:hs"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        RunResult result = run(c.command, options, "standard input that must not be read");

        expectFailed(result, c.errorKind);
        std::vector<LogEntry> entries = parseLogEntries(result.standardError);
        // The last step of the command before the top-level handler's lines.
        auto lastStep = std::find_if(entries.rbegin(), entries.rend(), [](const LogEntry& e) {
            return e.module == "Corvane.App" && e.level == "DEBUG";
        });
        ASSERT_NE(lastStep, entries.rend());
        EXPECT_NE(lastStep->message.find(c.lastStep), std::string::npos) << describe(entries);
        EXPECT_FALSE(hasEntry(entries, "Creating request handler for \"" + server.homeServer() + "\"…"));
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvane::e2e
