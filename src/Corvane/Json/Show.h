#pragma once
// Debug renderings of JSON values, as failure texts and log lines quote them.

#include "Corvane/Json/Value.h"

#include <string>

namespace corvane::json {

// "Null", "Bool True", "Number 1.5", "Number (-2.0)", "String \"x\"", "Array [..]",
// "Object (fromList [(\"k\",..)])"; nested values without parentheses of their own. At
// precedence 11 or more, a form with an argument (all but Null) is put in parentheses.
void showsPrec(std::string& out, int prec, const Value& value);

// An object's members alone: "fromList [(\"k\",..),..]", in parentheses at precedence 11 or more.
void showsPrec(std::string& out, int prec, const Object& object);

// An object held as such (the raw content of an event) rendered in the value form, as a Value
// holding it shows: "Object (fromList [..])", in parentheses at precedence 11 or more. It refers
// to the object, which must outlive it.
struct ObjectAsValue {
    const Object& object;
};
void showsPrec(std::string& out, int prec, const ObjectAsValue& shown);

// A whole number (as parseJsonInteger gives it) as plain digits; a negative one in parentheses
// at precedence 7 or more.
void showsPrecInteger(std::string& out, int prec, const Number& integer);

}  // namespace corvane::json
