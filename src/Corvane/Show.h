#pragma once
// Debug renderings for log lines and error texts: records, constructors, optional values,
// lists, pairs and text literals, each appended at a precedence (0 free, 11 constructor argument).

#include "Corvane/NonEmpty.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// What every rendering shows in place of a secret.
inline constexpr std::string_view secretMask = "<REDACTED>";

// A double-quoted literal: code points decoded from UTF-8 (an invalid byte counts as U+FFFD),
// escaped as \n, \DEL, \233, \SO\&H and so on. Never throws.
void showTextLiteral(std::string& out, std::string_view text);

// The literal of a text given in pieces, the same as showTextLiteral of the pieces joined
// wherever they are cut (a code point may be cut in two, and an escape can depend on the byte
// after it): a few bytes at the end of a piece wait for the next. The constructor writes the
// opening quote, finish the rest and the closing quote. Long texts leave through a spill scope on
// out as showTextLiteral's do. Never throws but for allocation.
class TextLiteralPieces {
public:
    explicit TextLiteralPieces(std::string& out);
    void add(std::string_view piece);
    void finish();

private:
    std::string& out_;
    std::string held_;
};

// The text with each control character (U+0000 to U+001F, U+007F to U+009F) written as its
// escape in a text literal (\n, \ESC, \DEL, \133), and each byte that is not part of valid
// UTF-8 as the escape of U+FFFD (\65533), as a literal shows it; everything else as it is. For
// texts from outside that a log line shows unquoted, so that they can neither break the line nor
// forge another one, and the line stays valid UTF-8. Never throws.
std::string escapeControlCharacters(std::string_view text);

// Lets a long rendering leave in pieces as it is made, so that it is never held whole. While a
// scope is live on a thread, the text renderings of that thread that append to its target hand
// the target's bytes to the spill once it holds `threshold` bytes or more, and then clear it.
// Renderings only ever append, so what has been spilled is final. The spill must not throw.
class ShowSpillScope {
public:
    template <class F>
    ShowSpillScope(std::string& target, std::size_t threshold, F& spill)
        : ShowSpillScope(target, threshold, std::addressof(spill),
                         [](void* f, std::string_view bytes) noexcept { (*static_cast<F*>(f))(bytes); }) {}
    ~ShowSpillScope();
    ShowSpillScope(const ShowSpillScope&) = delete;
    ShowSpillScope& operator=(const ShowSpillScope&) = delete;

    // Spills the target when it has reached the threshold of the scope that is live on this
    // thread for it; otherwise does nothing.
    static void offer(std::string& out) noexcept;

private:
    ShowSpillScope(std::string& target, std::size_t threshold, void* spill,
                   void (*call)(void*, std::string_view) noexcept);

    std::string& target_;
    std::size_t threshold_;
    void* spill_;
    void (*call_)(void*, std::string_view) noexcept;
    ShowSpillScope* previous_;
};

void showsPrec(std::string& out, int prec, const std::string& text);
// A string literal is text too; without this it would convert to bool and show "True".
void showsPrec(std::string& out, int prec, const char* text);
void showsPrec(std::string& out, int prec, std::int64_t value);  // negative in () at prec >= 7
void showsPrec(std::string& out, int prec, int value);           // as std::int64_t
void showsPrec(std::string& out, int prec, std::uint64_t value);
void showsPrec(std::string& out, int prec, bool value);         // True / False
void showsPrec(std::string& out, int prec, std::monostate);     // the unit value: ()

template <class T>
void showsPrec(std::string& out, int prec, const std::optional<T>& value);
template <class T>
void showsPrec(std::string& out, int prec, const std::vector<T>& values);
template <class T>
void showsPrec(std::string& out, int prec, const NonEmpty<T>& values);
template <class A, class B>
void showsPrec(std::string& out, int prec, const std::pair<A, B>& pair);

template <class T>
std::string show(const T& value) {
    std::string out;
    showsPrec(out, 0, value);
    return out;
}

// Wraps what body appends in parentheses when cond holds.
template <class F>
void showParen(std::string& out, bool cond, F&& body) {
    if (cond) out += '(';
    body();
    if (cond) out += ')';
}

template <class T>
struct ShowField {
    std::string_view name;
    const T& value;
};

template <class T>
ShowField<T> field(std::string_view name, const T& value) {
    return {name, value};
}

// "Name {a = x, b = y}", in parentheses at precedence 11 or more.
template <class... T>
void showRecord(std::string& out, int prec, std::string_view name, const ShowField<T>&... fields) {
    showParen(out, prec >= 11, [&] {
        out += name;
        out += " {";
        bool first = true;
        auto one = [&](std::string_view fieldName, const auto& value) {
            if (!first) out += ", ";
            first = false;
            out += fieldName;
            out += " = ";
            showsPrec(out, 0, value);
        };
        (one(fields.name, fields.value), ...);
        out += '}';
    });
}

// "Name a b", each argument at precedence 11; a bare name when there are no arguments.
template <class... T>
void showConstructor(std::string& out, int prec, std::string_view name, const T&... args) {
    showParen(out, sizeof...(T) > 0 && prec >= 11, [&] {
        out += name;
        ((out += ' ', showsPrec(out, 11, args)), ...);
    });
}

// "(x,y,z)", each element at precedence 0.
template <class... T>
void showTuple(std::string& out, const T&... elements) {
    out += '(';
    bool first = true;
    auto one = [&](const auto& element) {
        if (!first) out += ',';
        first = false;
        showsPrec(out, 0, element);
    };
    (one(elements), ...);
    out += ')';
}

template <class T>
struct ShowFromList {
    const T& elements;
};

// How a set or a map shows: "fromList " + the rendering of its elements (normally a list such as
// "[x,y]"), in parentheses at precedence 11 or more. Like field, it refers to its argument.
template <class T>
ShowFromList<T> fromList(const T& elements) {
    return {elements};
}

template <class T>
void showsPrec(std::string& out, int prec, const ShowFromList<T>& list) {
    showParen(out, prec >= 11, [&] {
        out += "fromList ";
        showsPrec(out, 0, list.elements);
    });
}

// "[x,y,z]", each element appended by showElement(element).
template <class Range, class F>
void showListWith(std::string& out, const Range& values, F&& showElement) {
    out += '[';
    bool first = true;
    for (const auto& value : values) {
        if (!first) out += ',';
        first = false;
        showElement(value);
    }
    out += ']';
}

// "[x,y,z]", each element at precedence 0.
template <class T>
void showList(std::string& out, const std::vector<T>& values) {
    showListWith(out, values, [&](const T& value) { showsPrec(out, 0, value); });
}

template <class T>
void showsPrec(std::string& out, int prec, const std::optional<T>& value) {
    if (!value) {
        out += "Nothing";
        return;
    }
    showParen(out, prec >= 11, [&] {
        out += "Just ";
        showsPrec(out, 11, *value);
    });
}

template <class T>
void showsPrec(std::string& out, int, const std::vector<T>& values) {
    showList(out, values);
}

template <class A, class B>
void showsPrec(std::string& out, int, const std::pair<A, B>& pair) {
    showTuple(out, pair.first, pair.second);
}

// "x :| [y,z]": the head at precedence 6, in parentheses at precedence 6 or more.
template <class T>
void showsPrec(std::string& out, int prec, const NonEmpty<T>& values) {
    showParen(out, prec >= 6, [&] {
        showsPrec(out, 6, values.elements.front());
        out += " :| ";
        showListWith(out, std::span(values.elements).subspan(1), [&](const T& value) { showsPrec(out, 0, value); });
    });
}

}  // namespace corvane
