#pragma once
// A scripted transport, a captured log and small test endpoints, for running the client.

#include "Corvane/Json/Decode.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/Client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::matrixapi::testing {

// Installs a log state at debug level whose lines are kept in memory.
class CapturedLog {
public:
    CapturedLog()
        : lines_(std::make_shared<Lines>()),
          handle_(newLogStateHandle([lines = lines_](std::string_view line) {
              std::lock_guard lock(lines->mutex);
              lines->all.emplace_back(line);
          })),
          scope_(handle_) {
        setLogLevel(handle_, LogLevel::LevelDebug);
        std::lock_guard lock(lines_->mutex);
        lines_->all.clear();  // the level switch's own line
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->all;
    }

    std::string all() const {
        std::string out;
        for (const std::string& line : lines()) out += line;
        return out;
    }

    const LogStateHandle& handle() const { return handle_; }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> all;
    };
    std::shared_ptr<Lines> lines_;
    LogStateHandle handle_;
    LoggerScope scope_;
};

struct SentRequest {
    TransportRequest request;
    std::string body;               // the bytes of a byte body
    std::size_t logLinesBefore = 0;  // log lines written when the request reached the transport
};

// Answers each request with the next scripted response (the last one repeats), or runs
// `onSend` when set. Records every request.
class FakeTransport {
public:
    explicit FakeTransport(const CapturedLog* log = nullptr) : state_(std::make_shared<State>()) { state_->log = log; }

    FakeTransport& answer(Response response) {
        state_->responses.push_back(std::move(response));
        return *this;
    }
    FakeTransport& onSend(std::function<Response(const TransportRequest&)> f) {
        state_->onSend = std::move(f);
        return *this;
    }

    Transport transport() const {
        return [state = state_](const TransportRequest& request, std::stop_token) {
            std::lock_guard lock(state->mutex);
            SentRequest sent{request, {}, state->log ? state->log->lines().size() : 0};
            if (const auto bytes = transportBodyBytes(request)) sent.body = *bytes;
            state->sent.push_back(sent);
            if (state->onSend) return state->onSend(request);
            if (state->responses.empty()) throw TransportError("no answer scripted");
            const std::size_t i = std::min(state->next++, state->responses.size() - 1);
            return state->responses[i];
        };
    }

    std::vector<SentRequest> sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }

private:
    struct State {
        std::mutex mutex;
        const CapturedLog* log = nullptr;
        std::vector<Response> responses;
        std::size_t next = 0;
        std::function<Response(const TransportRequest&)> onSend;
        std::vector<SentRequest> sent;
    };
    std::shared_ptr<State> state_;
};

inline Response jsonResponse(int status, std::string body, std::string contentType = "application/json",
                             std::string reason = "OK") {
    Response r;
    r.responseStatusCode = Status{status, std::move(reason)};
    if (!contentType.empty()) r.responseHeaders.emplace_back("Content-Type", std::move(contentType));
    r.responseBody = std::move(body);
    return r;
}

inline const std::string jsonAccept = "application/json;charset=utf-8,application/json";

// The decoder of a test endpoint: the member "n" as text.
inline std::string decodeN(const json::Value& value) {
    const json::Object* object = value.asObject();
    if (!object) json::fail(json::typeMismatch("Object", value));
    const json::Value* n = object->find("n");
    if (!n) json::fail(json::keyNotFound("n"));
    return json::atKey("n", [&] { return json::decodeText(*n); });
}

inline ClientCall<std::string> getCall(std::vector<QueryItem> query = {}) {
    return {jsonRequest("GET", {"_matrix", "client", "v3", "events"}, std::move(query)), 200, decodeN};
}

inline ClientCall<std::string> loginLikeCall() {
    return {jsonRequest("POST", {"_matrix", "client", "v3", "login"}, {},
                        json::parse(R"({"user":"bot","password":"hunter2"})")),
            200, decodeN};
}

template <class F>
ClientError clientErrorOf(F&& f) {
    try {
        f();
    } catch (const ClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no ClientError";
    return ClientError(ConnectionError{"none"});
}

}  // namespace corvane::matrixapi::testing
