/*
 * Holds a message text either whole or as a function that produces its pieces, and runs size,
 * joining, rendering and JSON encoding over forEachPiece, so they work alike for both forms.
 */
#include "Corvane/MessageText.h"

#include "Corvane/Json/Value.h"
#include "Corvane/Show.h"

namespace corvane {

MessageText::MessageText(std::string text) : whole_(std::make_shared<const std::string>(std::move(text))) {}

MessageText MessageText::fromPieces(Pieces pieces) {
    MessageText text;
    // The default constructor set an empty whole text. Left in place, it would win in forEachPiece
    // and the pieces would never be read.
    text.whole_.reset();
    text.pieces_ = std::make_shared<const Pieces>(std::move(pieces));
    return text;
}

void MessageText::forEachPiece(const PieceSink& sink) const {
    if (whole_) sink(*whole_);
    else (*pieces_)(sink);
}

std::size_t MessageText::size() const {
    std::size_t size = 0;
    forEachPiece([&](std::string_view piece) { size += piece.size(); });
    return size;
}

std::string MessageText::str() const {
    if (whole_) return *whole_;
    std::string out;
    // Walks the pieces once for the size and again to copy them, to allocate once.
    out.reserve(size());
    forEachPiece([&](std::string_view piece) { out += piece; });
    return out;
}

void showsPrec(std::string& out, int, const MessageText& text) {
    TextLiteralPieces literal(out);
    text.forEachPiece([&](std::string_view piece) { literal.add(piece); });
    literal.finish();
}

void encodeMessageText(std::string& out, const MessageText& text) {
    out += '"';
    text.forEachPiece([&](std::string_view piece) { json::encodeStringPart(out, piece); });
    out += '"';
}

std::size_t encodedMessageTextSize(const MessageText& text) {
    // Starts with the two quotes: pieces "ab" and "c" give 2 + 2 + 1 = 5, the length of "abc" in
    // quotes.
    std::size_t size = 2;
    text.forEachPiece([&](std::string_view piece) { size += json::encodedStringPartSize(piece); });
    return size;
}

}  // namespace corvane
