#include "Corvane/Json/Show.h"

#include "Corvane/Show.h"

#include <vector>

namespace corvane::json {
namespace {

void showNumber(std::string& out, const Number& number) {
    // The number stands as a constructor argument, where a negative one takes parentheses.
    if (number.negative) out += '(';
    out += numberGenericForm(number);
    if (number.negative) out += ')';
}

void openMember(std::string& out, const Member& member) {
    out += '(';
    showTextLiteral(out, member.key);
    out += ',';
}

// The rendering without outer parentheses. Walks nested values with an explicit stack, so a deep
// value cannot exhaust the call stack.
void showValue(std::string& out, const Value& root) {
    struct Frame {
        const Value* container;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const Value* value = &root;
    for (;;) {
        switch (value->kind()) {
            case Kind::Null: out += "Null"; break;
            case Kind::Boolean: out += *value->asBool() ? "Bool True" : "Bool False"; break;
            case Kind::Number:
                out += "Number ";
                showNumber(out, *value->asNumber());
                break;
            case Kind::String:
                out += "String ";
                showTextLiteral(out, *value->asString());
                break;
            case Kind::Array: {
                const Array& array = *value->asArray();
                out += "Array [";
                if (array.empty()) {
                    out += ']';
                    break;
                }
                stack.push_back(Frame{value, 1});
                value = &array.front();
                continue;
            }
            case Kind::Object: {
                const Object& object = *value->asObject();
                out += "Object (fromList [";
                if (object.empty()) {
                    out += "])";
                    break;
                }
                openMember(out, object.members().front());
                stack.push_back(Frame{value, 1});
                value = &object.members().front().value;
                continue;
            }
        }
        // The value is complete: go on with its next sibling, closing finished containers.
        for (;;) {
            if (stack.empty()) return;
            Frame& frame = stack.back();
            if (const Array* array = frame.container->asArray()) {
                if (frame.next < array->size()) {
                    out += ',';
                    value = &(*array)[frame.next++];
                    break;
                }
                out += ']';
            } else {
                out += ')';
                const auto& members = frame.container->asObject()->members();
                if (frame.next < members.size()) {
                    out += ',';
                    openMember(out, members[frame.next]);
                    value = &members[frame.next++].value;
                    break;
                }
                out += "])";
            }
            stack.pop_back();
        }
    }
}

}  // namespace

void showsPrec(std::string& out, int prec, const Value& value) {
    showParen(out, prec >= 11 && !value.isNull(), [&] { showValue(out, value); });
}

void showsPrec(std::string& out, int prec, const Object& object) {
    showParen(out, prec >= 11, [&] {
        out += "fromList [";
        bool first = true;
        for (const Member& member : object) {
            if (!first) out += ',';
            first = false;
            openMember(out, member);
            showValue(out, member.value);
            out += ')';
        }
        out += ']';
    });
}

void showsPrecInteger(std::string& out, int prec, const Number& integer) {
    showParen(out, integer.negative && prec >= 7, [&] { encodeNumber(out, integer); });
}

}  // namespace corvane::json
