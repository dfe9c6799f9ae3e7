#include "Corvane/Show.h"

#include "Corvane/Utf8.h"

#include <algorithm>
#include <array>

namespace corvane {
namespace {

constexpr std::array<std::string_view, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",  "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

constexpr char32_t replacement = 0xFFFD;

// The text's characters with the escapes of a text literal. A whole literal escapes every
// character outside printable ASCII, the quote and the backslash; otherwise only control
// characters and invalid bytes are escaped and everything else is copied as its bytes. Unless
// `last`, more text follows, and a character whose escape depends on the bytes after it (a code
// point, which may be cut, and the "\&" separator) is left while fewer than five bytes remain.
// Gives the number of bytes escaped.
std::size_t appendEscapedPart(std::string& out, std::string_view text, bool wholeLiteral, bool last) {
    // Runs of printable ASCII that stay as they are are copied whole: long texts are mostly that.
    const auto plain = [wholeLiteral](unsigned char b) {
        return b >= 32 && b < 127 && (!wholeLiteral || (b != '"' && b != '\\'));
    };
    // A long text goes in slices, so that a spill scope can take the output between them.
    constexpr std::size_t slice = 64 * 1024;
    std::size_t i = 0;
    std::size_t offered = 0;
    while (i < text.size()) {
        if (i - offered >= slice) {
            ShowSpillScope::offer(out);
            offered = i;
        }
        std::size_t run = i;
        const std::size_t runEnd = std::min(text.size(), i + slice);
        while (run < runEnd && plain(static_cast<unsigned char>(text[run]))) ++run;
        if (run != i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        if (!last && text.size() - i < 5) break;
        const std::size_t start = i;
        const char32_t c = decodeCodePoint(text, i).value_or(replacement);  // U+FFFD for an invalid byte
        // The "\&" separator looks only at the next character of the same text.
        const auto nextIs = [&](auto pred) { return i < text.size() && pred(static_cast<unsigned char>(text[i])); };
        // An invalid byte is escaped as the U+FFFD it counts as: an unquoted text stays valid
        // UTF-8, and no lone C1 byte (0x9B, a CSI) reaches an 8-bit terminal.
        const bool invalid = c == replacement && i - start == 1;
        const bool control = c < 32 || (c >= 127 && c < 160);
        if (!wholeLiteral && !control && !invalid) {
            out += text.substr(start, i - start);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else if (c == 127) {
            out += "\\DEL";
        } else if (c < 32) {
            out += '\\';
            out += controlNames[c];
            if (c == 14 && nextIs([](unsigned char n) { return n == 'H'; })) out += "\\&";
        } else {
            out += '\\';
            out += std::to_string(static_cast<std::uint32_t>(c));
            if (nextIs([](unsigned char n) { return n >= '0' && n <= '9'; })) out += "\\&";
        }
    }
    ShowSpillScope::offer(out);
    return i;
}

void appendEscaped(std::string& out, std::string_view text, bool wholeLiteral) {
    appendEscapedPart(out, text, wholeLiteral, true);
}

thread_local ShowSpillScope* liveSpillScope = nullptr;

}  // namespace

ShowSpillScope::ShowSpillScope(std::string& target, std::size_t threshold, void* spill,
                               void (*call)(void*, std::string_view) noexcept)
    : target_(target), threshold_(threshold), spill_(spill), call_(call), previous_(liveSpillScope) {
    liveSpillScope = this;
}

ShowSpillScope::~ShowSpillScope() { liveSpillScope = previous_; }

void ShowSpillScope::offer(std::string& out) noexcept {
    ShowSpillScope* scope = liveSpillScope;
    if (!scope || &scope->target_ != &out || out.size() < scope->threshold_) return;
    scope->call_(scope->spill_, out);
    out.clear();
}

void showTextLiteral(std::string& out, std::string_view text) {
    out += '"';
    appendEscaped(out, text, true);
    out += '"';
}

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    appendEscaped(out, text, false);
    return out;
}

TextLiteralPieces::TextLiteralPieces(std::string& out) : out_(out) { out_ += '"'; }

void TextLiteralPieces::add(std::string_view piece) {
    if (!held_.empty()) {
        // The held bytes with enough of the piece to settle them.
        const std::size_t before = held_.size();
        const std::size_t taken = std::min<std::size_t>(piece.size(), 8);
        held_.append(piece.data(), taken);
        const std::size_t done = appendEscapedPart(out_, held_, true, false);
        if (done < before) {
            held_.erase(0, done);  // the piece was too short to settle them: all of it is held
            return;
        }
        held_.clear();
        piece.remove_prefix(done - before);
    }
    const std::size_t done = appendEscapedPart(out_, piece, true, false);
    held_.assign(piece.substr(done));
}

void TextLiteralPieces::finish() {
    appendEscapedPart(out_, held_, true, true);
    held_.clear();
    out_ += '"';
}

void showsPrec(std::string& out, int, const std::string& text) { showTextLiteral(out, text); }

void showsPrec(std::string& out, int, const char* text) { showTextLiteral(out, text); }

void showsPrec(std::string& out, int prec, std::int64_t value) {
    showParen(out, value < 0 && prec >= 7, [&] { out += std::to_string(value); });
}

void showsPrec(std::string& out, int prec, int value) { showsPrec(out, prec, static_cast<std::int64_t>(value)); }

void showsPrec(std::string& out, int, std::uint64_t value) { out += std::to_string(value); }

void showsPrec(std::string& out, int, bool value) { out += value ? "True" : "False"; }

void showsPrec(std::string& out, int, std::monostate) { out += "()"; }

}  // namespace corvane
