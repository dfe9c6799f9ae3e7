#pragma once
// Leveled log lines on standard error.
//
// - The level is known only once the command line has been read, yet the program logs from its
//   first step.
// - So the log state starts out queueing: every record waits until the first setLogLevel.
// - That call writes the waiting records oldest first, through the same filter and line format as
//   live ones.
// - Each waiting record keeps the time, thread and location of its own log call.
// - From then on a record is filtered and written at once.
// - A line that cannot be written is dropped, so the log never changes how a run ends or what it
//   prints.
// - There is one log state per run; the application installs it with withStderrLogger.
// - Every module names itself once and logs through it in one of three forms:
//
//     constexpr std::string_view logModule = "Corvane.Bot.Retry";
//     logInfo(logModule, "Retrying…");
//     logDebug(logModule, [&] { return "Received: " + show(response); });
//     logDebug(logModule, [&](std::string& out) { out += "Received: "; showsPrec(out, 0, response); });
//
// - The second form builds its message only when the record is queued or would be written.
// - The third, for long messages, renders it into its line, and a long line then reaches the sink
//   in pieces.

#include "Corvane/Show.h"

#include <concepts>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// ---------------------------------------------------------------------------------------------
// Records and levels

// In ascending order: a record is written when the chosen level is at or below its own.
// The chosen level is a std::optional<LogLevel>; an absent one means "off".
enum class LogLevel { LevelDebug, LevelInfo, LevelWarn, LevelError };

// "LevelDebug", "LevelInfo", "LevelWarn", "LevelError".
void showsPrec(std::string& out, int prec, LogLevel level);

// The level as a log line shows it: "[DEBUG]", "[INFO]", "[WARNING]", "[ERROR]".
std::string_view logLevelLabel(LogLevel level);

// Where a log call stands. Lines show only the module and the start line; the rest is kept
// for the debug rendering.
struct LogLocation {
    std::string logLocationFile;
    std::string logLocationPackage;
    std::string logLocationModule;               // dotted, e.g. "Corvane.Bot.Retry"
    std::pair<int, int> logLocationStart;        // line and column where the call's name begins
    std::pair<int, int> logLocationEnd;          // line and column just past that name
    friend bool operator==(const LogLocation&, const LogLocation&) = default;
};

// The time of a log call, already as its line shows it (UTC, ending in "Z").
struct LogTime {
    std::string unLogTime;
    friend bool operator==(const LogTime&, const LogTime&) = default;
};

// The thread of a log call, as "ThreadId " + its number.
struct ThreadId {
    std::string unThreadId;
    friend bool operator==(const ThreadId&, const ThreadId&) = default;
};

// What one log call captured; nothing changes it afterwards.
struct LogRecord {
    LogTime logRecordTime;
    LogLevel logRecordLevel;
    LogLocation logRecordLocation;
    ThreadId logRecordThread;
    std::string logRecordMessage;
    friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// No level has been set yet: records wait here, oldest first.
struct PreInit {
    std::vector<LogRecord> queue;
    friend bool operator==(const PreInit&, const PreInit&) = default;
};

// The level has been set (absent: logging is off). The state never goes back to PreInit.
struct Initialized {
    std::optional<LogLevel> level;
    friend bool operator==(const Initialized&, const Initialized&) = default;
};

using LogState = std::variant<PreInit, Initialized>;

void showsPrec(std::string& out, int prec, const LogLocation& location);
void showsPrec(std::string& out, int prec, const LogTime& time);
void showsPrec(std::string& out, int prec, const ThreadId& thread);
// A queued record shows as a tuple of its five fields: "(time,level,location,thread,message)".
void showsPrec(std::string& out, int prec, const LogRecord& record);
void showsPrec(std::string& out, int prec, const PreInit& state);  // "PreInit (fromList [...])"
void showsPrec(std::string& out, int prec, const Initialized& state);
void showsPrec(std::string& out, int prec, const LogState& state);

// ---------------------------------------------------------------------------------------------
// Output and time

// Takes one finished line, final line feed included, and writes it whole, or throws when it
// cannot; the log state then drops that line. A sink that takes pieces (LogSinkTakes) may be
// given a long line as several calls instead; after a piece it could not write, the rest of that
// line is dropped. A log state calls its sink from one thread at a
// time, so a sink needs no lock of its own; it must not log.
using LogSink = std::function<void(std::string_view line)>;

// Seconds and nanoseconds since 1970-01-01T00:00:00Z.
using LogClock = std::function<timespec()>;

// Writes each line to standard error with write(2): one call for the whole line, continued after
// a partial write, retried when interrupted, and waited for (waitUntilWritable) while a
// non-blocking standard error is full. Other failures throw std::system_error. It takes a piece
// of a line just as well (see LogSinkTakes).
LogSink stderrLogSink();

// Whether a sink is called once per line, or may also be given a long line in pieces, one after
// the other under the writer lock, so that no other line comes between them. Pieces let a long
// message be written while it is rendered, so that it is never held whole (see logDebug).
enum class LogSinkTakes { WholeLines, Pieces };

// The real-time clock; throws std::system_error ("clock_gettime") when it cannot be read.
timespec readRealtimeClock();

// "2024-05-01T12:34:56Z", or with the nanoseconds after a point, trailing zeros removed:
// "2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56.000000001Z".
LogTime captureLogTime(timespec reading);

// The calling thread's "ThreadId N": numbered from 1 in the order of the threads' first log calls.
ThreadId captureThreadId();

// "[" time "][" LEVEL "][" module ":" line "][" thread "] " message "\n"; the message unchanged.
std::string formatLogLine(const LogRecord& record);

// A message at least this long reaches a sink that takes pieces in more than one piece.
inline constexpr std::size_t logPieceBytes = 64 * 1024;

// Hands the record's line to the sink when the level lets it through; with logging off, or
// below the level, nothing is formatted and the sink is not called.
void emitLogLine(const LogSink& sink, const LogRecord& record, std::optional<LogLevel> level);

// Emits the records oldest first through the level, each with its own captured fields.
void replayLogQueue(const std::vector<LogRecord>& queue, std::optional<LogLevel> level,
                    const LogSink& sink);

// ---------------------------------------------------------------------------------------------
// The log state of a run

namespace detail {
class LogCell;
}  // namespace detail

// Refers to one log state; copies refer to the same one.
struct LogStateHandle {
    std::shared_ptr<detail::LogCell> cell;
};

// A new, independent log state: PreInit with an empty queue, writing to standard error (in pieces
// for long lines) with the real-time clock.
LogStateHandle newLogStateHandle();

// The same with a sink and a clock of one's own (tests).
LogStateHandle newLogStateHandle(LogSink sink, LogClock clock = readRealtimeClock,
                                 LogSinkTakes takes = LogSinkTakes::WholeLines);

// A snapshot of the state.
LogState readLogState(const LogStateHandle& handle);

// Sets the level (absent: "off"). The first call ends the queueing: it logs which level it set
// and then writes the queued records that pass it, oldest first, before any line that another
// thread logs after the switch; with "off" the queue is dropped for good. A later call only
// replaces the level. A line the sink fails to write is dropped and the replay goes on; neither
// this nor any log call below ever fails because of the sink.
void setLogLevel(const LogStateHandle& handle, std::optional<LogLevel> level);

// The top-level failure handler's first step: when no level has been set yet, sets debug, so that
// everything logged until a failure shows; otherwise leaves the level as it is.
void forceLogInitialization(const LogStateHandle& handle);

// Makes the handle's state the one that logDebug, logInfo, logWarn and logError of every thread
// reach, until the scope ends; the state that was installed before comes back then. While no
// state is installed, log calls do nothing.
class LoggerScope {
public:
    explicit LoggerScope(const LogStateHandle& handle);
    ~LoggerScope();
    LoggerScope(const LoggerScope&) = delete;
    LoggerScope& operator=(const LoggerScope&) = delete;

private:
    std::shared_ptr<detail::LogCell> previous_;
};

// Runs the body with the handle's state installed (see LoggerScope) and returns its result; a
// failure of the body passes on after the state has been uninstalled.
template <class F>
decltype(auto) withStderrLogger(const LogStateHandle& handle, F&& body) {
    LoggerScope scope(handle);
    return std::forward<F>(body)();
}

// ---------------------------------------------------------------------------------------------
// Log calls

// Builds a message on demand, e.g. [&] { return "Received: " + show(x); }.
template <class F>
concept LogMessageMaker = std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string>;

// Appends a message on demand, e.g. [&](std::string& out) { out += "Received: "; showsPrec(out, 0, x); }:
// for long messages, which are then rendered straight into their line, or written in pieces as
// they are rendered, and never copied. It only appends, and must not log: the writer lock may be
// held while it runs.
template <class F>
concept LogMessageAppender = std::invocable<F&, std::string&> && std::is_void_v<std::invoke_result_t<F&, std::string&>>;

// The message of a log call: a text, or a function that builds or appends it, which runs only
// when the record is queued or would be written. It refers to the caller's text or function, so
// it lives only as long as the log call; it erases the function's type, so that the log path
// itself needs no template.
class LogMessage {
public:
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    LogMessage(const T& text) : text_(text) {}

    template <class F>
        requires(LogMessageMaker<std::remove_reference_t<F>> &&
                 !std::convertible_to<const std::remove_reference_t<F>&, std::string_view>)
    LogMessage(F&& make)
        : maker_(std::addressof(make)), build_([](const void* maker) {
              using Maker = std::remove_reference_t<F>;
              return std::string((*static_cast<Maker*>(const_cast<void*>(maker)))());
          }) {}

    template <class F>
        requires LogMessageAppender<std::remove_reference_t<F>>
    LogMessage(F&& append)
        : maker_(std::addressof(append)), append_([](const void* maker, std::string& out) {
              using Appender = std::remove_reference_t<F>;
              (*static_cast<Appender*>(const_cast<void*>(maker)))(out);
          }) {}

    std::string build() const {
        if (build_) return build_(maker_);
        std::string out;
        appendTo(out);
        return out;
    }

    // Whether the message is rendered by appending to a line (the appending form).
    bool appends() const { return append_ != nullptr; }

    void appendTo(std::string& out) const {
        if (append_) append_(maker_, out);
        else if (build_) out += build_(maker_);
        else out += text_;
    }

    // The text of the plain form; the built text of the building form, kept in `storage`.
    std::string_view text(std::string& storage) const {
        if (!build_) return text_;
        storage = build_(maker_);
        return storage;
    }

private:
    std::string_view text_;
    const void* maker_ = nullptr;
    std::string (*build_)(const void* maker) = nullptr;
    void (*append_)(const void* maker, std::string& out) = nullptr;
};

namespace detail {

// The log path behind every log call; `function` is the name of the call, for the location.
void logThrough(const std::shared_ptr<LogCell>& cell, LogLevel level, std::string_view module,
                const std::source_location& where, std::string_view function, const LogMessage& message);
void logToInstalled(LogLevel level, std::string_view module, const std::source_location& where,
                    std::string_view function, const LogMessage& message);

}  // namespace detail

// The four log calls of every module: the module's dotted name, then the message text or a
// function that builds it; the location is the module and line of the call.
inline void logDebug(std::string_view module, const LogMessage& message,
                     std::source_location where = std::source_location::current()) {
    detail::logToInstalled(LogLevel::LevelDebug, module, where, "logDebug", message);
}

inline void logInfo(std::string_view module, const LogMessage& message,
                    std::source_location where = std::source_location::current()) {
    detail::logToInstalled(LogLevel::LevelInfo, module, where, "logInfo", message);
}

inline void logWarn(std::string_view module, const LogMessage& message,
                    std::source_location where = std::source_location::current()) {
    detail::logToInstalled(LogLevel::LevelWarn, module, where, "logWarn", message);
}

inline void logError(std::string_view module, const LogMessage& message,
                     std::source_location where = std::source_location::current()) {
    detail::logToInstalled(LogLevel::LevelError, module, where, "logError", message);
}

}  // namespace corvane
