#pragma once
// The named failures of the system. Each carries the display text that log lines show.

#include "Corvane/Show.h"

#include <csignal>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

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

// A failed operation on a file or a standard stream: "path: operation: reason", for example
// "creds.json: open: No such file or directory" or "/dev/stdin: read first line: end of file".
// The path in the text has its control characters and invalid bytes escaped
// (escapeControlCharacters), since the text reaches log lines and standard error unquoted;
// path() gives it as it was.
class FileError : public std::exception {
public:
    // The name that standard output goes by in these texts.
    static constexpr std::string_view standardOutput = "<stdout>";

    // errorNumber is the errno of the failed call, 0 when the failure has none (end of file,
    // bytes that are not text).
    FileError(std::string path, std::string operation, std::string reason, int errorNumber)
        : FileError(std::move(path), operation + ": " + reason, errorNumber) {}

    // The same failure, with addition said after its reason.
    FileError(const FileError& failure, std::string_view addition)
        : FileError(failure, addition, failure.errorNumber_) {}
    // The same with errorNumber in place of its own (0: a failure of the run, whatever the call's
    // errno was).
    FileError(const FileError& failure, std::string_view addition, int errorNumber)
        : FileError(failure.path_, failure.failure_ + std::string(addition), errorNumber) {}

    const std::string& path() const { return path_; }
    int errorNumber() const { return errorNumber_; }
    // The text without the path: "operation: reason".
    const std::string& failure() const { return failure_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    FileError(std::string path, std::string failure, int errorNumber)
        : path_(std::move(path)), errorNumber_(errorNumber), failure_(std::move(failure)),
          text_(escapeControlCharacters(path_) + ": " + failure_) {}

    std::string path_;
    int errorNumber_;
    std::string failure_;
    std::string text_;
};

// The interrupt from the terminal (SIGINT) or a termination request (SIGTERM, SIGHUP), raised
// on the main thread once the work it was waiting for has stopped. It is not a failure of the
// run: the top level lets it pass without a log line and ends the process by the signal.
class Interrupted : public std::exception {
public:
    explicit Interrupted(int signalNumber = SIGINT)
        : signalNumber_(signalNumber),
          text_(signalNumber == SIGINT ? "user interrupt" : "terminated by signal " + std::to_string(signalNumber)) {}
    int signalNumber() const { return signalNumber_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int signalNumber_;
    std::string text_;
};

// The text by which the exception being handled describes itself ("unknown error" when it is
// not a std::exception). Call it only inside a catch block.
inline std::string currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace corvane
