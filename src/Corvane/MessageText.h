#pragma once
// The text of a message the bot sends: held whole, or made on demand as a sequence of pieces.
// A reply filled from a template is the second kind: its pieces are the template's literal text
// and views of the received message's values, so a long body is held once, by the values, and
// never as a filled text. Everything the send path does with a text (its JSON string, its
// renderings in the log) goes piece by piece. Copies share the text; it never changes.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class MessageText {
public:
    using PieceSink = std::function<void(std::string_view piece)>;
    // Calls the sink with each piece in order; every call must give the same pieces, and the
    // function keeps alive what they refer to.
    using Pieces = std::function<void(const PieceSink& sink)>;

    MessageText() : MessageText(std::string()) {}
    MessageText(std::string text);  // implicit: any text is a message text, taken without a copy
    MessageText(const char* text) : MessageText(std::string(text)) {}

    static MessageText fromPieces(Pieces pieces);

    // Calls sink with the pieces (a whole text is one piece). Never fails but as sink does.
    void forEachPiece(const PieceSink& sink) const;
    std::size_t size() const;
    // The whole text, joined: a copy, for tests and short texts.
    std::string str() const;

    friend bool operator==(const MessageText& a, const MessageText& b) { return a.str() == b.str(); }

private:
    std::shared_ptr<const std::string> whole_;
    std::shared_ptr<const Pieces> pieces_;
};

// The text's literal, exactly as showTextLiteral of the joined text; written piece by piece.
void showsPrec(std::string& out, int prec, const MessageText& text);

// The JSON string of the text, as json::encodeString writes the joined text, and its size.
void encodeMessageText(std::string& out, const MessageText& text);
std::size_t encodedMessageTextSize(const MessageText& text);

}  // namespace corvane
