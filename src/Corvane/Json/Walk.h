#pragma once
// A depth-first walk over a JSON value, for the writers that lay a value out as text. It keeps
// its own stack, so a deep value cannot exhaust the call stack.

#include "Corvane/Json/Value.h"

#include <cstddef>
#include <vector>

namespace corvane::json {

// Calls the visitor in document order:
//   scalar(value)                  for a null, boolean, number or string
//   openArray()  ... closeArray()   around an array's elements
//   openObject() ... closeObject()  around an object's members, in key order
//   openMember(member) ... closeMember()  around each member's value
//   separator()                    between two elements or two members
template <class Visitor>
void walk(const Value& root, Visitor& visitor) {
    struct Frame {
        const Value* container;
        std::size_t next;  // index of the child to visit after the current one
    };
    std::vector<Frame> stack;
    const Value* value = &root;
    for (;;) {
        if (const Array* array = value->asArray()) {
            visitor.openArray();
            if (!array->empty()) {
                stack.push_back(Frame{value, 1});
                value = &array->front();
                continue;
            }
            visitor.closeArray();
        } else if (const Object* object = value->asObject()) {
            visitor.openObject();
            if (!object->empty()) {
                const Member& first = object->members().front();
                visitor.openMember(first);
                stack.push_back(Frame{value, 1});
                value = &first.value;
                continue;
            }
            visitor.closeObject();
        } else {
            visitor.scalar(*value);
        }
        // The value is complete: go on with its next sibling, closing finished containers.
        for (;;) {
            if (stack.empty()) return;
            Frame& frame = stack.back();
            if (const Array* array = frame.container->asArray()) {
                if (frame.next < array->size()) {
                    visitor.separator();
                    value = &(*array)[frame.next++];
                    break;
                }
                visitor.closeArray();
            } else {
                visitor.closeMember();
                const std::vector<Member>& members = frame.container->asObject()->members();
                if (frame.next < members.size()) {
                    visitor.separator();
                    const Member& member = members[frame.next++];
                    visitor.openMember(member);
                    value = &member.value;
                    break;
                }
                visitor.closeObject();
            }
            stack.pop_back();
        }
    }
}

}  // namespace corvane::json
