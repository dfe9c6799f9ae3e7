/*
 * Gives the shared identifiers, units and retry settings their text, JSON, URL, header and debug
 * forms, and reads many of them back from text or JSON. For user and room IDs, mxidToText and
 * roomIdToText make the one text that the JSON, path, query and header forms start from. The text
 * parsers return a ParseResult, and the JSON parsers turn its failure message into a decoding
 * error. New transaction IDs are drawn from the kernel's random source, with a fallback for
 * kernels that lack getrandom. The functions keep no state between calls.
 */
#include "Corvane/SharedTypes.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Show.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>
#include <unistd.h>

namespace corvane {
namespace {

constexpr char hexDigitsLower[] = "0123456789abcdef";
constexpr char hexDigitsUpper[] = "0123456789ABCDEF";

// The value of one hex digit in either case, or -1 for another character, which parseUuid takes as
// a refusal.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The dashes of the 36-character form with groups of 8, 4, 4, 4 and 12 digits.
bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// ---- random source

[[noreturn]] void randomSourceFailed(int error) {
    // The error is an errno value, so a caller must have saved it before any call that could
    // change errno.
    throw std::system_error(error, std::generic_category(),
                            "cannot draw a transaction ID: random source failed");
}

// Reads exactly buffer.size() bytes from path, continuing short reads and retrying
// interrupted ones; fails on any error or an early end.
void readWhole(const char* path, std::uint8_t* buffer, std::size_t length) {
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) randomSourceFailed(errno);
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t n = ::read(fd, buffer + filled, length - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may overwrite errno. An early end of the file sets no
            // errno, so it is reported as EIO.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            randomSourceFailed(error);
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// On kernels without getrandom, /dev/urandom gives bytes before the pool is seeded;
// /dev/random becomes readable only once it is.
void waitForRandomPool() {
    const int fd = ::open("/dev/random", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) randomSourceFailed(errno);
    // The wait has no time limit and reads nothing; it ends when the device becomes readable or
    // poll fails.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        // Taken before close can change errno; it is used only when poll has failed.
        const int error = errno;
        ::close(fd);
        if (r < 0) randomSourceFailed(error);
        return;
    }
}

// Fills the buffer through call, going on after a short count from where it stopped. It returns
// only with all length bytes filled; otherwise it throws std::system_error.
void fillRandom(detail::GetRandomCall call, const char* urandomPath, std::uint8_t* buffer,
                std::size_t length) {
    std::size_t filled = 0;
    while (filled < length) {
        // With flags 0, getrandom waits until the kernel's pool is seeded, as waitForRandomPool
        // does for the fallback.
        const long n = call(buffer + filled, length - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // ENOSYS means the kernel has no such call, so it can only matter on the first try.
            // The fallback then fills the whole buffer from its start.
            if (errno == ENOSYS && filled == 0) {
                waitForRandomPool();
                readWhole(urandomPath, buffer, length);
                return;
            }
            randomSourceFailed(errno);
        }
        // A count of zero makes no progress and would keep this loop running for ever, so it
        // counts as an input/output error.
        if (n == 0) randomSourceFailed(EIO);
        filled += static_cast<std::size_t>(n);
    }
}

// Gives the system call the signature of GetRandomCall, so that newTransactionIdUsing can be
// handed another source in its place.
long systemGetRandom(void* buffer, std::size_t length, unsigned flags) {
    return ::getrandom(buffer, length, flags);
}

// ---- parsers

constexpr std::string_view notEnoughInput = "not enough input";
// The message when a text does not start with its sign, "@" for a user ID or "!" for a room ID.
constexpr std::string_view literalMismatch = "string";
constexpr std::string_view emptyHomeServerMessage = "Failed reading: Empty home server";

// ---- rendering helpers

// Stands in for a secret's value in renderings.
struct Masked {};

// Chosen by type in field(…, Masked{}), so a rendering of a password or token never touches the
// secret itself.
void showsPrec(std::string& out, int, Masked) { out += secretMask; }

// ---- percent-encoding

std::string percentEncode(std::string_view text, std::string_view extra) {
    // Works byte by byte, so a multi-byte character becomes one escape for each byte: "é" in UTF-8
    // gives "%C3%A9". ASCII letters and digits and the bytes in extra stay as they are. A "%" is
    // in neither set, so text that is already encoded would be encoded again.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative, and its shifted value would
        // index outside the digit table.
        const auto b = static_cast<unsigned char>(c);
        const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        if (alnum || extra.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hexDigitsUpper[b >> 4];
            out += hexDigitsUpper[b & 0x0F];
        }
    }
    return out;
}

// A path segment may keep ":", "@", "&", "=" and "+", but in a query value "&" and "=" separate
// parameters and "+" may be read as a space, so there they are escaped. "/" is in neither list and
// becomes "%2F", which keeps an ID within one segment.
constexpr std::string_view pathSegmentExtra = "-_.~:@&=+$,";
constexpr std::string_view queryValueExtra = "-_.~";

std::string checkedHeaderValue(std::string text, std::string_view what) {
    // A CR or LF would end the header line early and a NUL would end a C string, so such text is
    // refused, not altered. Other text is returned unchanged.
    if (holdsLineBreakOrNul(text))
        throw std::invalid_argument("cannot put a " + std::string(what) +
                                    " holding CR, LF or NUL into a header value");
    return text;
}

// ---- units

std::int64_t timesThousand(std::int64_t n, const char* what) {
    std::int64_t result = 0;
    // The builtin returns true when the product does not fit, so no signed overflow takes place.
    // The largest count that passes is 9223372036854775, and the smallest is the same number
    // negated.
    if (__builtin_mul_overflow(n, std::int64_t{1000}, &result))
        throw std::overflow_error(std::string(what) + ": " + std::to_string(n) +
                                  " does not fit in a 64-bit count after conversion");
    return result;
}

json::Value textJson(const std::string& text) { return json::Value(text); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// UUIDs and transaction IDs

std::string uuidToText(const Uuid& uuid) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // The dashes go before bytes 4, 6, 8 and 10, which puts them at characters 8, 13, 18 and
        // 23, where parseUuid expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hexDigitsLower[uuid.bytes[i] >> 4];
        out += hexDigitsLower[uuid.bytes[i] & 0x0F];
    }
    return out;
}

// Takes only the 36-character form with dashes, in either case and without braces. uuidToText
// writes lower case, so an upper-case text comes back in lower case. The version and variant
// digits are not checked.
std::optional<Uuid> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        // Each group between dashes has an even number of digits, so a pair never straddles a
        // dash, and the last pair starts at 34, which keeps i + 1 inside the text. The 32 digits
        // fill exactly 16 bytes.
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the upper half: "4a" gives 4 << 4 | 10, which is 74.
        uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

namespace detail {

// Draws 16 random bytes and then overwrites six bits with the version and variant marks, leaving
// 122 random ones. Throws std::system_error when the source fails, so no ID is made from partly
// filled bytes.
TransactionId newTransactionIdUsing(GetRandomCall call, const char* urandomPath) {
    Uuid uuid;
    fillRandom(call, urandomPath, uuid.bytes.data(), uuid.bytes.size());
    // Keeps the low half of the byte and sets the high half to 4: 0xE7 becomes 0x47.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    // Replaces the top two bits with 10, so 0xE7 becomes 0xA7 and the first digit of the fourth
    // group is 8, 9, a or b.
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return TransactionId{uuid};
}

}  // namespace detail

// The path is opened only when the kernel has no getrandom.
TransactionId newTransactionId() { return detail::newTransactionIdUsing(systemGetRandom, "/dev/urandom"); }

// ---------------------------------------------------------------------------------------------
// Units

Milliseconds secondsToMilliseconds(Seconds seconds) {
    // Throws std::overflow_error when the result does not fit, as the other unit conversions do.
    return Milliseconds{timesThousand(seconds.unSeconds, "seconds to milliseconds")};
}

Microseconds millisecondsToMicroseconds(Milliseconds milliseconds) {
    return Microseconds{timesThousand(milliseconds.unMilliseconds, "milliseconds to microseconds")};
}

Milliseconds toMilliseconds(Seconds seconds) { return secondsToMilliseconds(seconds); }

Microseconds toMicroseconds(Milliseconds milliseconds) { return millisecondsToMicroseconds(milliseconds); }

Microseconds secondsToMicroseconds(Seconds seconds) {
    // The two steps are checked separately. When the second overflows, the message holds the count
    // in milliseconds: for 10000000000000 seconds it names 10000000000000000.
    const std::int64_t ms = timesThousand(seconds.unSeconds, "seconds to microseconds");
    return Microseconds{timesThousand(ms, "seconds to microseconds")};
}

std::string formatMicroseconds(Microseconds microseconds) {
    static constexpr std::string_view suffix = " second(s)";
    // A double holds 53 significant bits, so very large counts may lose their last digits here,
    // before any rounding below.
    const double s = static_cast<double>(microseconds.unMicroseconds) / 1000000.0;
    if (std::isinf(s)) return std::string(s < 0 ? "-Infinity" : "Infinity") + std::string(suffix);

    // The shortest digits that read back as the same double, as d.ddd e±X.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(s), std::chars_format::scientific);
    (void)ec;  // 64 bytes hold every double in scientific form
    const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, ePos))
        if (c != '.') digits += c;
    int exponent10 = 0;
    const std::string_view expText = sci.substr(ePos + 1);
    // std::from_chars does not accept a leading "+", which the scientific form writes for
    // exponents from zero up, so it is skipped; a "-" is read as part of the number.
    std::from_chars(expText.data() + (expText[0] == '+' ? 1 : 0), expText.data() + expText.size(), exponent10);
    // The value is 0.d1d2...dk x 10^e; keep the digits down to the third fractional place.
    const long e = exponent10 + 1;
    // How many leading digits reach the third decimal. 1234500 has digits 12345 and e = 1, so four
    // are kept. For 500, with digit 5 and e = -3, it is 0; below 100 it is negative, and the value
    // rounds to zero.
    const long keep = e + 3;
    const long k = static_cast<long>(digits.size());

    std::string kept;  // the value times 1000, as decimal digits (may be empty for 0)
    // Short digit strings are filled up with zeros: 2000000 has the single digit 2 and keeps four
    // places, giving "2000".
    for (long i = 0; i < keep; ++i) kept += i < k ? digits[static_cast<std::size_t>(i)] : '0';
    const int firstDropped = (keep >= 0 && keep < k) ? digits[static_cast<std::size_t>(keep)] - '0' : 0;
    const bool moreAfter = keep >= 0 ? k > keep + 1 : k > 0;
    const bool lastKeptOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    // Above a half rounds up; at exactly a half the last kept digit decides. With nothing kept,
    // 500 stays at "0.000", while 501 has a digit after the 5 and becomes "0.001".
    const bool roundUp = keep >= 0 && (firstDropped > 5 || (firstDropped == 5 && (moreAfter || lastKeptOdd)));
    if (roundUp) {
        // Carries through trailing nines. 9999600 keeps "9999" and drops a 6, so all four turn to
        // 0 and a 1 goes in front: "10000", shown as "10.000".
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i - 1];
    }
    // Drop leading zeros, then make sure there is an integer digit before the point.
    const std::size_t firstNonZero = kept.find_first_not_of('0');
    kept = firstNonZero == std::string::npos ? std::string() : kept.substr(firstNonZero);
    // Three digits go after the point and at least one before it, so the substring lengths below
    // cannot go negative: "12" becomes "0012", shown as "0.012".
    if (kept.size() < 4) kept.insert(0, 4 - kept.size(), '0');

    std::string out;
    // The sign comes from the value before rounding, so -500 is shown as "-0.000 second(s)".
    if (s < 0) out += '-';
    out.append(kept, 0, kept.size() - 3);
    out += '.';
    out.append(kept, kept.size() - 3, 3);
    out += suffix;
    return out;
}

RetryLimit getRetryLimit(const RetryParams& params) { return params.retryLimit; }

RetryDelay getRetryDelay(const RetryParams& params) { return params.retryDelay; }

// ---------------------------------------------------------------------------------------------
// Text forms and parsers

std::string mxidToText(const Mxid& mxid) {
    return "@" + mxid.mxidUsername.unUsername + ":" + mxid.mxidHomeServer.unHomeServer;
}

// ":" and "@" are ASCII, so a byte scan never mistakes part of a multi-byte character for them.
ParseResult<Mxid> mxidParser(std::string_view text) {
    using R = ParseResult<Mxid>;
    if (text.empty()) return R::failure(std::string(notEnoughInput));
    if (text[0] != '@') return R::failure(std::string(literalMismatch));
    const std::string_view rest = text.substr(1);
    const std::size_t colon = rest.find(':');
    // Without a colon, this takes the whole rest, so "@" reports an empty username, while "@alice"
    // gets past this check and fails for want of more input.
    const std::string_view username = rest.substr(0, colon);
    if (username.empty()) return R::failure("Failed reading: Empty username");
    if (colon == std::string_view::npos) return R::failure(std::string(notEnoughInput));
    // Split at the first colon, so a port stays with the server: "@alice:example.org:8448" has the
    // username "alice" and the server "example.org:8448".
    const std::string_view homeServer = rest.substr(colon + 1);
    if (homeServer.empty()) return R::failure(std::string(emptyHomeServerMessage));
    return R::success(Mxid{Username{std::string(username)}, HomeServer{std::string(homeServer)}});
}

std::string roomIdToText(const RoomId& roomId) {
    if (const auto* located = std::get_if<LocatedRoomId>(&roomId))
        return "!" + located->localId + ":" + located->homeServer.unHomeServer;
    return "!" + std::get<ServerlessRoomId>(roomId).id;
}

// Checks in the same order as mxidParser, with "!" as the sign, and also splits at the first
// colon, so a port stays with the server.
ParseResult<LocatedRoomId> locatedRoomIdParser(std::string_view text) {
    using R = ParseResult<LocatedRoomId>;
    if (text.empty()) return R::failure(std::string(notEnoughInput));
    if (text[0] != '!') return R::failure(std::string(literalMismatch));
    const std::string_view rest = text.substr(1);
    const std::size_t colon = rest.find(':');
    const std::string_view localId = rest.substr(0, colon);
    if (localId.empty()) return R::failure("Failed reading: Empty id");
    if (colon == std::string_view::npos) return R::failure(std::string(notEnoughInput));
    const std::string_view homeServer = rest.substr(colon + 1);
    if (homeServer.empty()) return R::failure(std::string(emptyHomeServerMessage));
    return R::success(LocatedRoomId{std::string(localId), HomeServer{std::string(homeServer)}});
}

ParseResult<ServerlessRoomId> serverlessRoomIdParser(std::string_view text) {
    using R = ParseResult<ServerlessRoomId>;
    if (text.empty()) return R::failure(std::string(notEnoughInput));
    if (text[0] != '!') return R::failure(std::string(literalMismatch));
    const std::string_view rest = text.substr(1);
    // A second "!" anywhere ends the ID and makes the text fail. A colon is not looked at here,
    // which is why roomIdParser tries the located form first.
    const std::size_t bang = rest.find('!');
    const std::string_view id = rest.substr(0, bang);
    if (id.empty()) return R::failure("Failed reading: Empty >=12 room id");
    if (bang != std::string_view::npos) return R::failure("endOfInput");
    return R::success(ServerlessRoomId{std::string(id)});
}

ParseResult<RoomId> roomIdParser(std::string_view text) {
    using R = ParseResult<RoomId>;
    // The order matters: serverlessRoomIdParser would also take "!abc:example.org", with the whole
    // "abc:example.org" as its ID.
    if (auto located = locatedRoomIdParser(text)) return R::success(std::move(located).value());
    auto serverless = serverlessRoomIdParser(text);
    // When both forms fail, only the message of the second is reported.
    if (!serverless) return R::failure(serverless.message());
    return R::success(std::move(serverless).value());
}

// ---------------------------------------------------------------------------------------------
// JSON

json::Value toJson(const Username& x) { return textJson(x.unUsername); }
// The JSON forms of a password and an access token hold the real value; only the debug renderings
// mask it.
json::Value toJson(const Password& x) { return textJson(x.unPassword); }
json::Value toJson(const AccessToken& x) { return textJson(x.unAccessToken); }
json::Value toJson(const HomeServer& x) { return textJson(x.unHomeServer); }
json::Value toJson(const EventId& x) { return textJson(x.unEventId); }
json::Value toJson(const EventToken& x) { return textJson(x.unEventToken); }
json::Value toJson(const FilterId& x) { return textJson(x.unFilterId); }
json::Value toJson(const TransactionId& x) { return json::Value(uuidToText(x.unTransactionId)); }
json::Value toJson(const Seconds& x) { return json::Number::fromInt64(x.unSeconds); }
json::Value toJson(const Milliseconds& x) { return json::Number::fromInt64(x.unMilliseconds); }
json::Value toJson(const Microseconds& x) { return json::Number::fromInt64(x.unMicroseconds); }
json::Value toJson(const RetryLimit& x) { return json::Number::fromDigits(false, std::to_string(x.unRetryLimit)); }
// Wrapper types add no object of their own: a retry delay or an events time-out becomes the bare
// number of the unit it holds.
json::Value toJson(const RetryDelay& x) { return toJson(x.unRetryDelay); }
json::Value toJson(const EventsTimeout& x) { return toJson(x.unEventsTimeout); }
json::Value toJson(const Mxid& x) { return mxidToJSON(x); }
json::Value toJson(const RoomId& x) { return roomIdToJSON(x); }

json::Value mxidToJSON(const Mxid& mxid) { return json::Value(mxidToText(mxid)); }

json::Value mxidListToJSON(const std::vector<Mxid>& mxids) { return json::encodeList(mxids, mxidToJSON); }

std::string mxidToJSONText(const Mxid& mxid) { return json::encode(mxidToJSON(mxid)); }
std::string mxidListToJSONText(const std::vector<Mxid>& mxids) { return json::encode(mxidListToJSON(mxids)); }

json::Value roomIdToJSON(const RoomId& roomId) { return json::Value(roomIdToText(roomId)); }

json::Value roomIdListToJSON(const std::vector<RoomId>& roomIds) { return json::encodeList(roomIds, roomIdToJSON); }

std::string roomIdToJSONText(const RoomId& roomId) { return json::encode(roomIdToJSON(roomId)); }
std::string roomIdListToJSONText(const std::vector<RoomId>& roomIds) {
    return json::encode(roomIdListToJSON(roomIds));
}

// These readers wrap the decoded text as it is and check nothing about its form, unlike those for
// transaction, user and room IDs below.
Username parseJsonUsername(const json::Value& value) { return Username{json::decodeText(value)}; }
Password parseJsonPassword(const json::Value& value) { return Password{json::decodeText(value)}; }
AccessToken parseJsonAccessToken(const json::Value& value) { return AccessToken{json::decodeText(value)}; }
HomeServer parseJsonHomeServer(const json::Value& value) { return HomeServer{json::decodeText(value)}; }
EventId parseJsonEventId(const json::Value& value) { return EventId{json::decodeText(value)}; }
EventToken parseJsonEventToken(const json::Value& value) { return EventToken{json::decodeText(value)}; }
FilterId parseJsonFilterId(const json::Value& value) { return FilterId{json::decodeText(value)}; }

TransactionId parseJsonTransactionId(const json::Value& value) {
    const std::string* text = value.asString();
    // json::fail must not return, as the text pointer is used right after it; the other readers
    // with this check rely on the same.
    if (!text) json::fail(json::parsingFailed("UUID", json::typeMismatch("String", value)));
    auto uuid = parseUuid(*text);
    if (!uuid) json::fail("invalid UUID");
    return TransactionId{*uuid};
}

Mxid parseJsonMxid(const json::Value& value) {
    const std::string* text = value.asString();
    if (!text) json::fail(json::typeMismatch("Mxid", value));
    auto parsed = mxidParser(*text);
    // The parser's own message becomes the decoding error, so "@alice" fails here with "not enough
    // input".
    if (!parsed) json::fail(parsed.message());
    return std::move(parsed).value();
}

std::vector<Mxid> parseJsonMxidList(const json::Value& value) { return json::decodeList(value, parseJsonMxid); }

RoomId parseJsonRoomId(const json::Value& value) {
    const std::string* text = value.asString();
    if (!text) json::fail(json::typeMismatch("RoomId", value));
    auto parsed = roomIdParser(*text);
    if (!parsed) json::fail(parsed.message());
    return std::move(parsed).value();
}

std::vector<RoomId> parseJsonRoomIdList(const json::Value& value) {
    return json::decodeList(value, parseJsonRoomId);
}

// ---------------------------------------------------------------------------------------------
// Token bound

std::string tokenTooLongMessage(std::string_view subject) {
    // Only words the message; comparing a length with tokenByteLimit is up to the caller.
    return std::string(subject) + " is longer than " + std::to_string(tokenByteLimit) +
           " bytes, more than a request can carry";
}

// ---------------------------------------------------------------------------------------------
// URL and header forms

bool holdsLineBreakOrNul(std::string_view text) {
    // The length 3 is given because a view made from the bare literal would stop before its NUL
    // and never look for one.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string percentEncodePathSegment(std::string_view text) {
    // A bare "." or ".." would be resolved away as a dot segment (libcurl does it before sending),
    // so the request would name the parent path; encoded, it stays a name.
    if (text == ".") return "%2E";
    // Only the exact names "." and ".." need this; in longer text such as "a..b" the dots stay as
    // they are.
    if (text == "..") return "%2E%2E";
    return percentEncode(text, pathSegmentExtra);
}
std::string percentEncodeQueryValue(std::string_view text) { return percentEncode(text, queryValueExtra); }

// The Text forms are not encoded, while the encoded forms are ready to be put into a URL. Encoding
// one of those again would turn its "%" into "%25".
std::string pathSegmentText(const RoomId& x) { return roomIdToText(x); }
// "!abc:example.org" becomes "%21abc:example.org" here, and "%21abc%3Aexample.org" as a query
// value.
std::string encodedPathSegment(const RoomId& x) { return percentEncodePathSegment(roomIdToText(x)); }
std::string queryParamText(const RoomId& x) { return roomIdToText(x); }
std::string encodedQueryParam(const RoomId& x) { return percentEncodeQueryValue(roomIdToText(x)); }
// Throws std::invalid_argument for an ID with a CR, LF or NUL, since roomIdParser does not refuse
// those characters.
std::string headerValue(const RoomId& x) { return checkedHeaderValue(roomIdToText(x), "room ID"); }

std::string pathSegmentText(const Mxid& x) { return mxidToText(x); }
// "@alice:example.org" passes unchanged as a path segment, but is "%40alice%3Aexample.org" as a
// query value.
std::string encodedPathSegment(const Mxid& x) { return percentEncodePathSegment(mxidToText(x)); }
std::string queryParamText(const Mxid& x) { return mxidToText(x); }
std::string encodedQueryParam(const Mxid& x) { return percentEncodeQueryValue(mxidToText(x)); }
std::string headerValue(const Mxid& x) { return checkedHeaderValue(mxidToText(x), "user ID"); }

std::string pathSegmentText(const EventToken& x) { return x.unEventToken; }
std::string encodedPathSegment(const EventToken& x) { return percentEncodePathSegment(x.unEventToken); }
std::string queryParamText(const EventToken& x) { return x.unEventToken; }
std::string encodedQueryParam(const EventToken& x) { return percentEncodeQueryValue(x.unEventToken); }

std::string pathSegmentText(const FilterId& x) { return x.unFilterId; }
std::string encodedPathSegment(const FilterId& x) { return percentEncodePathSegment(x.unFilterId); }
std::string queryParamText(const FilterId& x) { return x.unFilterId; }
std::string encodedQueryParam(const FilterId& x) { return percentEncodeQueryValue(x.unFilterId); }

std::string pathSegmentText(const TransactionId& x) { return uuidToText(x.unTransactionId); }
// Hex digits and dashes need no escaping, so the encoded forms are equal to the plain text.
std::string encodedPathSegment(const TransactionId& x) { return percentEncodePathSegment(pathSegmentText(x)); }
std::string queryParamText(const TransactionId& x) { return uuidToText(x.unTransactionId); }
std::string encodedQueryParam(const TransactionId& x) { return percentEncodeQueryValue(queryParamText(x)); }

std::string pathSegmentText(const Milliseconds& x) { return std::to_string(x.unMilliseconds); }
// A decimal count, with or without a minus sign, also comes through the encoding unchanged.
std::string encodedPathSegment(const Milliseconds& x) { return percentEncodePathSegment(pathSegmentText(x)); }
std::string queryParamText(const Milliseconds& x) { return std::to_string(x.unMilliseconds); }
std::string encodedQueryParam(const Milliseconds& x) { return percentEncodeQueryValue(queryParamText(x)); }

// ---------------------------------------------------------------------------------------------
// Debug renderings

void showsPrec(std::string& out, int prec, const Username& x) {
    showRecord(out, prec, "Username", field("unUsername", x.unUsername));
}
// The parameter has no name, so this body cannot reach the password; the rendering is the same for
// every value, the empty one included. The access token below is handled alike.
void showsPrec(std::string& out, int prec, const Password&) {
    showRecord(out, prec, "Password", field("unPassword", Masked{}));
}
void showsPrec(std::string& out, int prec, const AccessToken&) {
    showRecord(out, prec, "AccessToken", field("unAccessToken", Masked{}));
}
void showsPrec(std::string& out, int prec, const HomeServer& x) {
    showRecord(out, prec, "HomeServer", field("unHomeServer", x.unHomeServer));
}
void showsPrec(std::string& out, int prec, const EventId& x) {
    showRecord(out, prec, "EventId", field("unEventId", x.unEventId));
}
void showsPrec(std::string& out, int prec, const EventToken& x) {
    showRecord(out, prec, "EventToken", field("unEventToken", x.unEventToken));
}
void showsPrec(std::string& out, int prec, const FilterId& x) {
    showRecord(out, prec, "FilterId", field("unFilterId", x.unFilterId));
}
void showsPrec(std::string& out, int prec, const Mxid& x) {
    showRecord(out, prec, "Mxid", field("mxidUsername", x.mxidUsername), field("mxidHomeServer", x.mxidHomeServer));
}
void showsPrec(std::string& out, int prec, const RoomId& x) {
    // Room IDs are shown by constructor name and bare values, without field names, so the
    // rendering tells which of the two forms the ID has.
    if (const auto* located = std::get_if<LocatedRoomId>(&x))
        showConstructor(out, prec, "LocatedRoomId", located->localId, located->homeServer);
    else
        showConstructor(out, prec, "ServerlessRoomId", std::get<ServerlessRoomId>(x).id);
}
// Appends the plain UUID text and ignores the precedence, as a single word needs no parentheses.
void showsPrec(std::string& out, int, const Uuid& x) { out += uuidToText(x); }
void showsPrec(std::string& out, int prec, const TransactionId& x) {
    showRecord(out, prec, "TransactionId", field("unTransactionId", x.unTransactionId));
}
void showsPrec(std::string& out, int prec, const Seconds& x) {
    showRecord(out, prec, "Seconds", field("unSeconds", x.unSeconds));
}
void showsPrec(std::string& out, int prec, const Milliseconds& x) {
    showRecord(out, prec, "Milliseconds", field("unMilliseconds", x.unMilliseconds));
}
void showsPrec(std::string& out, int prec, const Microseconds& x) {
    showRecord(out, prec, "Microseconds", field("unMicroseconds", x.unMicroseconds));
}
void showsPrec(std::string& out, int prec, const RetryLimit& x) {
    showRecord(out, prec, "RetryLimit", field("unRetryLimit", x.unRetryLimit));
}
// The delay is itself a record, so the rendering is nested and shows its unit type as well as the
// number; the events time-out below does the same.
void showsPrec(std::string& out, int prec, const RetryDelay& x) {
    showRecord(out, prec, "RetryDelay", field("unRetryDelay", x.unRetryDelay));
}
void showsPrec(std::string& out, int prec, const EventsTimeout& x) {
    showRecord(out, prec, "EventsTimeout", field("unEventsTimeout", x.unEventsTimeout));
}

}  // namespace corvane
