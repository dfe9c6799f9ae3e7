#pragma once
// The named failures of the system. Each carries the display text that log lines show.

#include <stdexcept>
#include <string>

namespace corvane {

// A requested end of the program with an exit status: "ExitSuccess" or "ExitFailure n".
class ExitRequest : public std::exception {
public:
    explicit ExitRequest(int code)
        : code_(code), text_(code == 0 ? "ExitSuccess" : "ExitFailure " + std::to_string(code)) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int code_;
    std::string text_;
};

// A failure the user can act on: "user error (" + message + ")".
class UserError : public std::exception {
public:
    explicit UserError(std::string message)
        : message_(std::move(message)), text_("user error (" + message_ + ")") {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string message_;
    std::string text_;
};

// A blocking wait or request aborted through its stop token; never retried.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "AsyncCancelled"; }
};

}  // namespace corvane
