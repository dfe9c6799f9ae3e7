#pragma once
// The small value types that every part of the bot passes around: credentials, Matrix
// identifiers, time units and retry quantities, with their text, JSON, URL and debug forms.

#include "Corvane/Json/Value.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// ---------------------------------------------------------------------------------------------
// Text wrappers: each holds any text unchanged; equality is byte for byte.

struct Username {
    std::string unUsername;
    friend bool operator==(const Username&, const Username&) = default;
};

struct Password {
    std::string unPassword;
    friend bool operator==(const Password&, const Password&) = default;
};

struct AccessToken {
    std::string unAccessToken;
    friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

// The server name as written after the ":" of an identifier; may carry a port.
struct HomeServer {
    std::string unHomeServer;
    friend bool operator==(const HomeServer&, const HomeServer&) = default;
};

struct EventId {
    std::string unEventId;
    friend bool operator==(const EventId&, const EventId&) = default;
};

// A position in the event stream.
struct EventToken {
    std::string unEventToken;
    friend bool operator==(const EventToken&, const EventToken&) = default;
};

// The longest access token or event token accepted, in bytes, wherever one is read. The events
// request carries both: the access token as it is in its Authorization header, the event token
// percent-encoded (up to three times as long) in its query; libcurl sends no request head over
// 128 KiB, so four times this bound leaves room for the rest of the head.
inline constexpr std::size_t tokenByteLimit = 16 * 1024;

// The refusal of a token over tokenByteLimit, naming the bound but never the token: subject +
// " is longer than 16384 bytes, more than a request can carry".
std::string tokenTooLongMessage(std::string_view subject);

struct FilterId {
    std::string unFilterId;
    friend bool operator==(const FilterId&, const FilterId&) = default;
};

// ---------------------------------------------------------------------------------------------
// Identifiers

// A Matrix user ID: "@" + user name + ":" + homeserver.
struct Mxid {
    Username mxidUsername;
    HomeServer mxidHomeServer;
    friend bool operator==(const Mxid&, const Mxid&) = default;
};

// "!" + local ID + ":" + homeserver.
struct LocatedRoomId {
    std::string localId;
    HomeServer homeServer;
    friend bool operator==(const LocatedRoomId&, const LocatedRoomId&) = default;
};

// "!" + ID: rooms whose ID carries no server part (room versions 12 and later).
struct ServerlessRoomId {
    std::string id;
    friend bool operator==(const ServerlessRoomId&, const ServerlessRoomId&) = default;
};

// Two room IDs of different forms are never equal.
using RoomId = std::variant<LocatedRoomId, ServerlessRoomId>;

// 128 bits, byte 0 the most significant.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// The canonical 36-character lower-case 8-4-4-4-12 form.
std::string uuidToText(const Uuid& uuid);
// Reads the 8-4-4-4-12 form with hexadecimal digits of either case; nullopt for anything else.
std::optional<Uuid> parseUuid(std::string_view text);

// The client-chosen key of a send request.
struct TransactionId {
    Uuid unTransactionId;
    friend bool operator==(const TransactionId&, const TransactionId&) = default;
};

// A fresh random version-4 UUID from the kernel's random source. Throws std::system_error
// when the source fails; never returns a partly filled identifier.
TransactionId newTransactionId();

namespace detail {
// One getrandom(2)-like call: bytes written, or -1 with errno set.
using GetRandomCall = long (*)(void* buffer, std::size_t length, unsigned flags);
// newTransactionId with the kernel call and the fallback device replaceable, for tests.
TransactionId newTransactionIdUsing(GetRandomCall call, const char* urandomPath);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Time units and retry quantities. Counts are 64-bit; code that makes them from outside input
// refuses values out of range, and every conversion below refuses to overflow.

struct Seconds {
    std::int64_t unSeconds = 0;
    friend bool operator==(const Seconds&, const Seconds&) = default;
};

struct Milliseconds {
    std::int64_t unMilliseconds = 0;
    friend bool operator==(const Milliseconds&, const Milliseconds&) = default;
};

struct Microseconds {
    std::int64_t unMicroseconds = 0;
    friend bool operator==(const Microseconds&, const Microseconds&) = default;
};

// The number of retries of a failed Matrix API call; 0 means none.
struct RetryLimit {
    std::uint64_t unRetryLimit = 0;
    friend bool operator==(const RetryLimit&, const RetryLimit&) = default;
};

// The pause before each retry.
struct RetryDelay {
    Microseconds unRetryDelay;
    friend bool operator==(const RetryDelay&, const RetryDelay&) = default;
};

// The long-poll time-out of the event stream.
struct EventsTimeout {
    Seconds unEventsTimeout;
    friend bool operator==(const EventsTimeout&, const EventsTimeout&) = default;
};

// Each throws std::overflow_error when the result does not fit in 64 bits.
Microseconds secondsToMicroseconds(Seconds seconds);
Milliseconds secondsToMilliseconds(Seconds seconds);
Microseconds millisecondsToMicroseconds(Milliseconds milliseconds);
// Second names of the two conversions by 1000.
Milliseconds toMilliseconds(Seconds seconds);
Microseconds toMicroseconds(Milliseconds milliseconds);

// A count as seconds with three decimals, e.g. "30.000 second(s)"; never fails.
std::string formatMicroseconds(Microseconds microseconds);

// The retry quantities of an environment, reached through getRetryLimit / getRetryDelay
// (found by argument-dependent lookup, so any environment can provide them).
struct RetryParams {
    RetryLimit retryLimit;
    RetryDelay retryDelay;
    friend bool operator==(const RetryParams&, const RetryParams&) = default;
};

RetryLimit getRetryLimit(const RetryParams& params);
RetryDelay getRetryDelay(const RetryParams& params);

template <class Env>
concept HasRetryParams = requires(const Env& env) {
    { getRetryLimit(env) } -> std::same_as<RetryLimit>;
    { getRetryDelay(env) } -> std::same_as<RetryDelay>;
};

// ---------------------------------------------------------------------------------------------
// Text forms and parsers of identifiers. Parsers read one whole text and never throw: they give
// the value or one failure message.

template <class T>
class ParseResult {
public:
    static ParseResult success(T value) { return ParseResult(std::in_place_index<0>, std::move(value)); }
    static ParseResult failure(std::string message) {
        return ParseResult(std::in_place_index<1>, std::move(message));
    }

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    // Only when !ok().
    const std::string& message() const { return std::get<1>(data_); }

    friend bool operator==(const ParseResult&, const ParseResult&) = default;

private:
    template <std::size_t I, class V>
    ParseResult(std::in_place_index_t<I> tag, V&& v) : data_(tag, std::forward<V>(v)) {}
    std::variant<T, std::string> data_;
};

// "@" + user name + ":" + homeserver.
std::string mxidToText(const Mxid& mxid);
ParseResult<Mxid> mxidParser(std::string_view text);

// "!" + local ID + ":" + homeserver, or "!" + ID.
std::string roomIdToText(const RoomId& roomId);
// The located form first; when it fails, the serverless form from the start.
ParseResult<RoomId> roomIdParser(std::string_view text);
ParseResult<LocatedRoomId> locatedRoomIdParser(std::string_view text);
ParseResult<ServerlessRoomId> serverlessRoomIdParser(std::string_view text);

// ---------------------------------------------------------------------------------------------
// JSON. Writers never fail; decoders throw json::JsonDecodeError. Text forms are always
// json::encode of the value forms.

json::Value toJson(const Username& x);
json::Value toJson(const Password& x);
json::Value toJson(const AccessToken& x);
json::Value toJson(const HomeServer& x);
json::Value toJson(const EventId& x);
json::Value toJson(const EventToken& x);
json::Value toJson(const FilterId& x);
json::Value toJson(const TransactionId& x);
json::Value toJson(const Seconds& x);
json::Value toJson(const Milliseconds& x);
json::Value toJson(const Microseconds& x);
json::Value toJson(const RetryLimit& x);
json::Value toJson(const RetryDelay& x);
json::Value toJson(const EventsTimeout& x);
json::Value toJson(const Mxid& x);
json::Value toJson(const RoomId& x);

json::Value mxidToJSON(const Mxid& mxid);
json::Value mxidListToJSON(const std::vector<Mxid>& mxids);
std::string mxidToJSONText(const Mxid& mxid);
std::string mxidListToJSONText(const std::vector<Mxid>& mxids);

json::Value roomIdToJSON(const RoomId& roomId);
json::Value roomIdListToJSON(const std::vector<RoomId>& roomIds);
std::string roomIdToJSONText(const RoomId& roomId);
std::string roomIdListToJSONText(const std::vector<RoomId>& roomIds);

// Text wrappers read a JSON string only ("parsing Text failed, expected String, ...").
Username parseJsonUsername(const json::Value& value);
Password parseJsonPassword(const json::Value& value);
AccessToken parseJsonAccessToken(const json::Value& value);
HomeServer parseJsonHomeServer(const json::Value& value);
EventId parseJsonEventId(const json::Value& value);
EventToken parseJsonEventToken(const json::Value& value);
FilterId parseJsonFilterId(const json::Value& value);
// A JSON string in the 8-4-4-4-12 form; "invalid UUID" otherwise.
TransactionId parseJsonTransactionId(const json::Value& value);

Mxid parseJsonMxid(const json::Value& value);
std::vector<Mxid> parseJsonMxidList(const json::Value& value);
RoomId parseJsonRoomId(const json::Value& value);
std::vector<RoomId> parseJsonRoomIdList(const json::Value& value);

// ---------------------------------------------------------------------------------------------
// URL and header forms. Letters and digits pass, plus "-_.~:@&=+$," in a path segment and
// "-_.~" in a query value; every other byte becomes %XX (upper-case hex), a space %20. A path
// segment that is exactly "." or ".." becomes "%2E" or "%2E%2E": URL resolution removes such a
// dot segment, and the request would go to another path. "a.b" and "..." stay as they are.

std::string percentEncodePathSegment(std::string_view text);
std::string percentEncodeQueryValue(std::string_view text);

// Whether the text holds CR, LF or NUL. A header line ends at CR or LF, and NUL ends it for many
// receivers, so such a text would let a value inject headers: it is never put into a header.
bool holdsLineBreakOrNul(std::string_view text);

std::string pathSegmentText(const RoomId& x);
std::string encodedPathSegment(const RoomId& x);
std::string queryParamText(const RoomId& x);
std::string encodedQueryParam(const RoomId& x);
// The text form unchanged; throws std::invalid_argument when it holds CR, LF or NUL,
// which would break the header.
std::string headerValue(const RoomId& x);

std::string pathSegmentText(const Mxid& x);
std::string encodedPathSegment(const Mxid& x);
std::string queryParamText(const Mxid& x);
std::string encodedQueryParam(const Mxid& x);
std::string headerValue(const Mxid& x);

std::string pathSegmentText(const EventToken& x);
std::string encodedPathSegment(const EventToken& x);
std::string queryParamText(const EventToken& x);
std::string encodedQueryParam(const EventToken& x);

std::string pathSegmentText(const FilterId& x);
std::string encodedPathSegment(const FilterId& x);
std::string queryParamText(const FilterId& x);
std::string encodedQueryParam(const FilterId& x);

std::string pathSegmentText(const TransactionId& x);
std::string encodedPathSegment(const TransactionId& x);
std::string queryParamText(const TransactionId& x);
std::string encodedQueryParam(const TransactionId& x);

std::string pathSegmentText(const Milliseconds& x);
std::string encodedPathSegment(const Milliseconds& x);
std::string queryParamText(const Milliseconds& x);
std::string encodedQueryParam(const Milliseconds& x);

// ---------------------------------------------------------------------------------------------
// Debug renderings. Password and AccessToken show secretMask in place of their value.

void showsPrec(std::string& out, int prec, const Username& x);
void showsPrec(std::string& out, int prec, const Password& x);
void showsPrec(std::string& out, int prec, const AccessToken& x);
void showsPrec(std::string& out, int prec, const HomeServer& x);
void showsPrec(std::string& out, int prec, const EventId& x);
void showsPrec(std::string& out, int prec, const EventToken& x);
void showsPrec(std::string& out, int prec, const FilterId& x);
void showsPrec(std::string& out, int prec, const Mxid& x);
void showsPrec(std::string& out, int prec, const RoomId& x);
void showsPrec(std::string& out, int prec, const Uuid& x);  // canonical text, unquoted
void showsPrec(std::string& out, int prec, const TransactionId& x);
void showsPrec(std::string& out, int prec, const Seconds& x);
void showsPrec(std::string& out, int prec, const Milliseconds& x);
void showsPrec(std::string& out, int prec, const Microseconds& x);
void showsPrec(std::string& out, int prec, const RetryLimit& x);
void showsPrec(std::string& out, int prec, const RetryDelay& x);
void showsPrec(std::string& out, int prec, const EventsTimeout& x);

}  // namespace corvane
