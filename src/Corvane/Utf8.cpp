/*
 * Reads UTF-8 one code point at a time: the lead byte fixes the length and the smallest value
 * allowed, and the bytes after it add six bits each. The check of a whole text moves the same
 * index along and stops at the first refusal.
 */
#include "Corvane/Utf8.h"

namespace corvane {

std::optional<char32_t> decodeCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    if (i + length > text.size()) {
        ++i;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // C1 81 gives 0x41, below min 0x80: an overlong "A". ED A0 80 gives 0xD800, a surrogate. Both
    // are refused, and decoding goes on at the very next byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += length;
    return cp;
}

bool isUtf8Text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Plain ASCII, most of any text, needs no decoding.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (!decodeCodePoint(text, i)) return false;
    }
    return true;
}

}  // namespace corvane
