#pragma once
// UTF-8, as every text corvane reads from a file or the command line must be, and as the show
// renderings read it: decoding one code point, and checking a whole text.

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

// The code point of the well-formed UTF-8 sequence at text[i], advancing i past it; nullopt for a
// malformed one (overlong forms, surrogates and code points above U+10FFFF included, and a
// sequence cut by the end of the text), advancing i by one byte. i must be below text.size().
std::optional<char32_t> decodeCodePoint(std::string_view text, std::size_t& i);

// Whether text is well-formed UTF-8: decodeCodePoint takes every sequence in it.
bool isUtf8Text(std::string_view text);

}  // namespace corvane
