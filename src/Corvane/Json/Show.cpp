/*
 * Appends constructor-style debug text for JSON values to the caller's string. Whole values and
 * single members go through the same visitor, which walk drives in document order on its own
 * stack, so deep nesting does not deepen the call stack. The precedence argument affects only the
 * outermost parentheses.
 */
#include "Corvane/Json/Show.h"

#include "Corvane/Json/Walk.h"
#include "Corvane/Show.h"

namespace corvane::json {
namespace {

void showNumber(std::string& out, const Number& number) {
    // The number stands as a constructor argument, where a negative one takes parentheses.
    if (number.negative) out += '(';
    // The form brings its own minus sign: a negative coefficient 2 with exponent 0 gives (-2.0).
    out += numberGenericForm(number);
    if (number.negative) out += ')';
}

struct Renderer {
    std::string& out;

    void scalar(const Value& value) {
        switch (value.kind()) {
            case Kind::Null: out += "Null"; break;
            case Kind::Boolean: out += *value.asBool() ? "Bool True" : "Bool False"; break;
            case Kind::Number:
                out += "Number ";
                showNumber(out, *value.asNumber());
                break;
            case Kind::String:
                out += "String ";
                showTextLiteral(out, *value.asString());
                break;
            // walk reports containers through the open and close calls, so it never brings one
            // here.
            case Kind::Array:
            case Kind::Object: break;
        }
    }
    void openArray() { out += "Array ["; }
    void closeArray() { out += ']'; }
    void openObject() { out += "Object (fromList ["; }
    void closeObject() { out += "])"; }
    // Leaves the pair open; walk writes the value next, then closeMember ends it.
    void openMember(const Member& member) {
        out += '(';
        showTextLiteral(out, member.key);
        out += ',';
    }
    void closeMember() { out += ')'; }
    void separator() { out += ','; }
};

// The rendering without outer parentheses; nested values take none either.
void showValue(std::string& out, const Value& value) {
    Renderer renderer{out};
    walk(value, renderer);
}

}  // namespace

void showsPrec(std::string& out, int prec, const Value& value) {
    showParen(out, prec >= 11 && !value.isNull(), [&] { showValue(out, value); });
}

void showsPrec(std::string& out, int prec, const Object& object) {
    showParen(out, prec >= 11, [&] {
        out += "fromList ";
        Renderer renderer{out};
        // walk takes a Value, not an Object, so the member calls it would make are made here
        // around each value.
        showListWith(out, object, [&](const Member& member) {
            renderer.openMember(member);
            walk(member.value, renderer);
            renderer.closeMember();
        });
    });
}

void showsPrec(std::string& out, int prec, const ObjectAsValue& shown) {
    showParen(out, prec >= 11, [&] {
        out += "Object ";
        // Precedence 11 forces the inner parentheses, matching what openObject and closeObject
        // write.
        showsPrec(out, 11, shown.object);
    });
}

void showsPrecInteger(std::string& out, int prec, const Number& integer) {
    showParen(out, integer.negative && prec >= 7, [&] { encodeNumber(out, integer); });
}

}  // namespace corvane::json
