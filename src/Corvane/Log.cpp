#include "Corvane/Log.h"

#include "Corvane/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace corvane {
namespace detail {

// The log state of a run and its output. The state lock guards only the state and is never held
// across I/O; the writer lock makes each sink call whole. A log call never holds both; the first
// setLogLevel takes the writer lock before the state lock and keeps it through the replay.
class LogCell {
public:
    LogCell(LogSink lineSink, LogClock clock, LogSinkTakes sinkTakes)
        : sink(std::move(lineSink)), readClock(std::move(clock)), takes(sinkTakes) {}

    const LogSink sink;
    const LogClock readClock;
    const LogSinkTakes takes;

    // Hands one line, or one piece of a line, to the sink; call it with the writer lock held. A
    // line that cannot be written (standard error on a full disk or a closed pipe) is dropped:
    // the log must never change how a run ends or what it prints on standard output. Tells
    // whether the sink took it.
    bool write(std::string_view line) noexcept {
        try {
            sink(line);
            return true;
        } catch (...) {
            return false;
        }
    }

    std::mutex stateMutex;
    LogState state = PreInit{};

    // A copy of what the state says about filtering, readable without the lock, so that a record
    // below the level costs one load and its message is never built.
    std::atomic<int> gate{gatePreInit};

    std::mutex writerMutex;

    static constexpr int gatePreInit = -1;
    static constexpr int gateOff = 1000;

    static int gateFor(std::optional<LogLevel> level) {
        return level ? static_cast<int>(*level) : gateOff;
    }
};

}  // namespace detail

namespace {

using detail::LogCell;

constexpr std::string_view logModule = "Corvane.Log";
constexpr std::string_view logPackage = "corvane";

constinit std::atomic<std::uint64_t> nextThreadNumber{1};

// Never destroyed: threads that are still running while the process exits may log.
std::atomic<std::shared_ptr<LogCell>>& installedCell() {
    static auto* cell = new std::atomic<std::shared_ptr<LogCell>>();
    return *cell;
}

bool levelPasses(std::optional<LogLevel> chosen, LogLevel level) { return chosen && *chosen <= level; }

// g++ gives the column of the call's opening parenthesis, which directly follows the name.
LogLocation makeLocation(std::string_view module, const std::source_location& where, std::string_view function) {
    const int line = static_cast<int>(where.line());
    const int column = static_cast<int>(where.column());
    const int nameLength = static_cast<int>(function.size());
    return LogLocation{
        .logLocationFile = where.file_name(),
        .logLocationPackage = std::string(logPackage),
        .logLocationModule = std::string(module),
        .logLocationStart = {line, column > nameLength ? column - nameLength : column},
        .logLocationEnd = {line, column},
    };
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

void writeAllToStderr(std::string_view line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            // A non-blocking standard error with a slow reader: a line cut here would lose its
            // line feed and have the next one glued on.
            if (errno == EAGAIN && waitUntilWritable(STDERR_FILENO)) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        if (written == 0) throw std::system_error(EIO, std::generic_category(), "write");
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

LogRecord captureRecord(LogCell& cell, LogLevel level, std::string_view module, const std::source_location& where,
                        std::string_view function, const LogMessage& message) {
    LogTime time = captureLogTime(cell.readClock());
    ThreadId thread = captureThreadId();
    return LogRecord{
        .logRecordTime = std::move(time),
        .logRecordLevel = level,
        .logRecordLocation = makeLocation(module, where, function),
        .logRecordThread = std::move(thread),
        .logRecordMessage = message.build(),
    };
}

// The log module's own messages go to the state they are about, with this module's location.
void logDebugTo(const LogStateHandle& handle, std::string_view message,
                std::source_location where = std::source_location::current()) {
    detail::logThrough(handle.cell, LogLevel::LevelDebug, logModule, where, "logDebug", message);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records and levels

void showsPrec(std::string& out, int, LogLevel level) {
    switch (level) {
        case LogLevel::LevelDebug: out += "LevelDebug"; return;
        case LogLevel::LevelInfo: out += "LevelInfo"; return;
        case LogLevel::LevelWarn: out += "LevelWarn"; return;
        case LogLevel::LevelError: out += "LevelError"; return;
    }
}

std::string_view logLevelLabel(LogLevel level) {
    switch (level) {
        case LogLevel::LevelDebug: return "[DEBUG]";
        case LogLevel::LevelInfo: return "[INFO]";
        case LogLevel::LevelWarn: return "[WARNING]";
        case LogLevel::LevelError: return "[ERROR]";
    }
    return "[]";
}

void showsPrec(std::string& out, int prec, const LogLocation& location) {
    showRecord(out, prec, "LogLocation", field("logLocationFile", location.logLocationFile),
               field("logLocationPackage", location.logLocationPackage),
               field("logLocationModule", location.logLocationModule),
               field("logLocationStart", location.logLocationStart), field("logLocationEnd", location.logLocationEnd));
}

void showsPrec(std::string& out, int prec, const LogTime& time) {
    showRecord(out, prec, "LogTime", field("unLogTime", time.unLogTime));
}

void showsPrec(std::string& out, int prec, const ThreadId& thread) {
    showRecord(out, prec, "ThreadId", field("unThreadId", thread.unThreadId));
}

void showsPrec(std::string& out, int, const LogRecord& record) {
    showTuple(out, record.logRecordTime, record.logRecordLevel, record.logRecordLocation, record.logRecordThread,
              record.logRecordMessage);
}

void showsPrec(std::string& out, int prec, const PreInit& state) {
    showConstructor(out, prec, "PreInit", fromList(state.queue));
}

void showsPrec(std::string& out, int prec, const Initialized& state) {
    showConstructor(out, prec, "Initialized", state.level);
}

void showsPrec(std::string& out, int prec, const LogState& state) {
    std::visit([&](const auto& alternative) { showsPrec(out, prec, alternative); }, state);
}

// ---------------------------------------------------------------------------------------------
// Output and time

LogSink stderrLogSink() { return writeAllToStderr; }

timespec readRealtimeClock() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        throw std::system_error(errno, std::generic_category(), "clock_gettime");
    }
    return now;
}

namespace {

void appendLogTime(std::string& text, timespec reading) {
    constexpr std::int64_t nanosPerSecond = 1'000'000'000;
    constexpr std::int64_t secondsPerDay = 86'400;
    std::int64_t seconds = reading.tv_sec;
    std::int64_t nanos = reading.tv_nsec;
    // A reading is normally in range already; keep the fraction in [0, 1 s) regardless.
    seconds += nanos / nanosPerSecond;
    nanos %= nanosPerSecond;
    if (nanos < 0) {
        nanos += nanosPerSecond;
        seconds -= 1;
    }
    // Written by hand: the clock is read for every log line, and snprintf would be a good part of
    // a debug line's cost. The date and time of day change once a second, so each thread keeps
    // the text of its last second.
    struct SecondText {
        std::int64_t seconds = 0;
        std::string text;
    };
    thread_local SecondText last;
    if (last.text.empty() || last.seconds != seconds) {
        std::int64_t days = seconds / secondsPerDay;
        std::int64_t secondOfDay = seconds % secondsPerDay;
        if (secondOfDay < 0) {
            secondOfDay += secondsPerDay;
            days -= 1;
        }
        const CivilDate date = civilFromDays(days);
        std::string second;
        const auto appendDigits = [&second](std::int64_t value, int width) {
            char digits[20];
            int count = 0;
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value > 0 || count < width);
            while (count > 0) second += digits[--count];
        };
        if (date.year < 0) {
            // "%04lld" of a negative year: the sign counts towards the width.
            second += '-';
            appendDigits(-date.year, 3);
        } else {
            appendDigits(date.year, 4);
        }
        const char separators[] = {'-', '-', 'T', ':', ':'};
        const std::int64_t fields[] = {date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60,
                                       secondOfDay % 60};
        for (int k = 0; k < 5; ++k) {
            second += separators[k];
            appendDigits(fields[k], 2);
        }
        last = SecondText{seconds, std::move(second)};
    }
    text += last.text;
    if (nanos != 0) {
        char digits[10] = {'.'};
        for (int k = 9; k > 0; --k, nanos /= 10) digits[k] = static_cast<char>('0' + nanos % 10);
        int length = 10;
        while (digits[length - 1] == '0') --length;
        text.append(digits, static_cast<std::size_t>(length));
    }
    text += 'Z';
}

// Everything of a line between its time and its message.
void appendLinePrefixAfterTime(std::string& line, LogLevel level, std::string_view module, int lineNumber,
                               std::string_view thread) {
    line += ']';
    line += logLevelLabel(level);
    line += '[';
    line += module;
    line += ':';
    line += std::to_string(lineNumber);
    line += "][";
    line += thread;
    line += "] ";
}

}  // namespace

LogTime captureLogTime(timespec reading) {
    std::string text;
    appendLogTime(text, reading);
    return LogTime{std::move(text)};
}

ThreadId captureThreadId() {
    thread_local const std::string text =
        "ThreadId " + std::to_string(nextThreadNumber.fetch_add(1, std::memory_order_relaxed));
    return ThreadId{text};
}

std::string formatLogLine(const LogRecord& record) {
    std::string line;
    line.reserve(record.logRecordTime.unLogTime.size() + record.logRecordLocation.logLocationModule.size() +
                 record.logRecordThread.unThreadId.size() + record.logRecordMessage.size() + 32);
    line += '[';
    line += record.logRecordTime.unLogTime;
    appendLinePrefixAfterTime(line, record.logRecordLevel, record.logRecordLocation.logLocationModule,
                              record.logRecordLocation.logLocationStart.first, record.logRecordThread.unThreadId);
    line += record.logRecordMessage;
    line += '\n';
    return line;
}

void emitLogLine(const LogSink& sink, const LogRecord& record, std::optional<LogLevel> level) {
    if (!levelPasses(level, record.logRecordLevel)) return;
    sink(formatLogLine(record));
}

void replayLogQueue(const std::vector<LogRecord>& queue, std::optional<LogLevel> level, const LogSink& sink) {
    for (const LogRecord& record : queue) emitLogLine(sink, record, level);
}

// ---------------------------------------------------------------------------------------------
// The log state of a run

LogStateHandle newLogStateHandle() {
    return newLogStateHandle(stderrLogSink(), readRealtimeClock, LogSinkTakes::Pieces);
}

LogStateHandle newLogStateHandle(LogSink sink, LogClock clock, LogSinkTakes takes) {
    return LogStateHandle{std::make_shared<LogCell>(std::move(sink), std::move(clock), takes)};
}

LogState readLogState(const LogStateHandle& handle) {
    std::lock_guard lock(handle.cell->stateMutex);
    return handle.cell->state;
}

void setLogLevel(const LogStateHandle& handle, std::optional<LogLevel> level) {
    LogCell& cell = *handle.cell;
    // Taken before the switch and kept through the replay: a thread whose record was queued and
    // whose next record is written live must not see the live line come out first.
    std::unique_lock writer(cell.writerMutex);
    std::optional<std::vector<LogRecord>> queue;
    {
        std::lock_guard lock(cell.stateMutex);
        if (auto* waiting = std::get_if<PreInit>(&cell.state)) queue = std::move(waiting->queue);
        cell.state = Initialized{level};
        cell.gate.store(LogCell::gateFor(level), std::memory_order_release);
    }
    if (!queue) {
        writer.unlock();
        logDebugTo(handle, "Just updated the log level to: " + show(level));
        return;
    }
    // The writer lock is ours, so this message cannot take the ordinary log path.
    const LogSink write = [&cell](std::string_view line) { cell.write(line); };
    const std::string handling = "Handling the log messages queue after initializing log level to: " + show(level);
    emitLogLine(write,
                captureRecord(cell, LogLevel::LevelDebug, logModule, std::source_location::current(), "logDebug",
                              handling),
                level);
    replayLogQueue(*queue, level, write);
}

void forceLogInitialization(const LogStateHandle& handle) {
    logDebugTo(handle, "Received a request to force log level initialization…");
    bool queueing = true;
    std::optional<LogLevel> current;
    {
        std::lock_guard lock(handle.cell->stateMutex);
        if (const auto* initialized = std::get_if<Initialized>(&handle.cell->state)) {
            queueing = false;
            current = initialized->level;
        }
    }
    if (queueing) {
        logDebugTo(handle, "Forcing log initialization to debug level…");
        setLogLevel(handle, LogLevel::LevelDebug);
        return;
    }
    logDebugTo(handle, "Log is already initialized to (no reason to force initialization): " + show(current));
}

LoggerScope::LoggerScope(const LogStateHandle& handle)
    : previous_(installedCell().exchange(handle.cell, std::memory_order_acq_rel)) {}

LoggerScope::~LoggerScope() { installedCell().store(std::move(previous_), std::memory_order_release); }

// ---------------------------------------------------------------------------------------------
// Log calls

namespace detail {

namespace {

// A live line, made without a record: the time is written straight into it, and a message of
// the appending form is rendered into it. With a sink that takes pieces, a long message leaves
// as it is rendered, under the writer lock from its first piece to its line feed.
void writeLiveLine(LogCell& cell, LogLevel level, std::string_view module, const std::source_location& where,
                   const LogMessage& message) {
    std::string line;
    line.reserve(160);
    line += '[';
    appendLogTime(line, cell.readClock());
    appendLinePrefixAfterTime(line, level, module, static_cast<int>(where.line()), captureThreadId().unThreadId);
    // Taken at the first piece, so it is held exactly when some of the line has left.
    std::unique_lock writer(cell.writerMutex, std::defer_lock);
    bool dropped = false;
    auto writePiece = [&](std::string_view piece) noexcept {
        if (!writer.owns_lock()) writer.lock();
        if (!dropped) dropped = !cell.write(piece);
    };
    const bool pieces = cell.takes == LogSinkTakes::Pieces;
    if (message.appends()) {
        if (pieces) {
            ShowSpillScope spill(line, logPieceBytes, writePiece);
            try {
                message.appendTo(line);
            } catch (...) {
                // The pieces already written are ended, so the next line starts a line of its own.
                if (writer.owns_lock()) writePiece("\n");
                throw;
            }
        } else {
            message.appendTo(line);
        }
    } else {
        std::string storage;
        const std::string_view text = message.text(storage);
        if (pieces && text.size() >= logPieceBytes) {
            writePiece(line);
            writePiece(text);
            writePiece("\n");
            return;
        }
        line += text;
    }
    line += '\n';
    if (!writer.owns_lock()) writer.lock();
    if (!dropped) cell.write(line);
}

}  // namespace

void logThrough(const std::shared_ptr<LogCell>& cell, LogLevel level, std::string_view module,
                const std::source_location& where, std::string_view function, const LogMessage& message) {
    if (!cell) return;
    const int gate = cell->gate.load(std::memory_order_acquire);
    if (gate != LogCell::gatePreInit) {
        // Once the level is set the state never queues again.
        if (static_cast<int>(level) >= gate) writeLiveLine(*cell, level, module, where, message);
        return;
    }

    LogRecord record = captureRecord(*cell, level, module, where, function, message);
    std::optional<LogLevel> chosen;
    {
        std::lock_guard lock(cell->stateMutex);
        if (auto* waiting = std::get_if<PreInit>(&cell->state)) {
            waiting->queue.push_back(std::move(record));
            return;
        }
        chosen = std::get<Initialized>(cell->state).level;
    }
    // Formatted before the writer lock is taken; only the sink call is under it.
    emitLogLine(
        [&cell](std::string_view line) {
            std::lock_guard writer(cell->writerMutex);
            cell->write(line);
        },
        record, chosen);
}

void logToInstalled(LogLevel level, std::string_view module, const std::source_location& where,
                    std::string_view function, const LogMessage& message) {
    logThrough(installedCell().load(std::memory_order_acquire), level, module, where, function, message);
}

}  // namespace detail

}  // namespace corvane
