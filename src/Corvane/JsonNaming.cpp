/*
 * Derives JSON keys from record field names and uses them to read and write records. A codec works
 * out its keys at construction; the reader and writer then look them up by declared field name.
 * Both keep a reference to the codec, so it must outlive them. Bad input is reported through
 * json::fail, while a mistake in a record's own code throws std::logic_error.
 */
#include "Corvane/JsonNaming.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvane {

namespace {

// A plain range test does not depend on the locale, and the bytes of a multi-byte UTF-8 character
// fall outside it even where char is signed.
bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerFirst(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = asciiLower(out[0]);
    return out;
}

}  // namespace

std::string camelToSnake(std::string_view name) {
    std::string out;
    out.reserve(name.size() + name.size() / 4);
    for (char c : name) {
        // Capitals are not grouped: "userID" gives "user_i_d", and a leading capital would give a
        // leading underscore, which is why stripTypeNamePrefix lowers the first letter of the
        // rest.
        if (isAsciiUpper(c)) {
            out += '_';
            out += asciiLower(c);
        } else {
            out += c;
        }
    }
    return out;
}

std::string typeNamePrefix(std::string_view renderedTypeName) {
    std::string prefix = lowerFirst(renderedTypeName);
    if (std::size_t blank = prefix.find(' '); blank != std::string::npos) prefix.resize(blank);
    return prefix;
}

std::string stripTypeNamePrefix(std::string_view prefix, std::string_view fieldName) {
    // Byte-wise matching equals character-wise matching here: a UTF-8 prefix that matches the
    // front of a name byte for byte ends on a character boundary of that name.
    if (fieldName.size() > prefix.size() && fieldName.starts_with(prefix))
        return lowerFirst(fieldName.substr(prefix.size()));
    return std::string(fieldName);
}

std::string fieldKey(std::string_view prefix, std::string_view fieldName) {
    return camelToSnake(stripTypeNamePrefix(prefix, fieldName));
}

RecordCodec::RecordCodec(std::string_view modulePath, std::string_view renderedTypeName,
                         std::string_view constructorName, std::initializer_list<std::string_view> fieldNames)
    : modulePath_(modulePath),
      renderedTypeName_(renderedTypeName),
      constructorName_(constructorName),
      prefix_(typeNamePrefix(renderedTypeName)) {
    // Without a blank, find gives npos and substr takes the whole name. Unlike prefix_, this keeps
    // the capital.
    std::string_view ownName = renderedTypeName.substr(0, renderedTypeName.find(' '));
    failurePrefix_ =
        "parsing " + modulePath_ + "." + std::string(ownName) + "(" + constructorName_ + ") failed, ";
    fields_.reserve(fieldNames.size());
    for (std::string_view name : fieldNames) fields_.push_back({std::string(name), fieldKey(prefix_, name)});
}

// The empty braces select the field-list constructor, which sets the names, prefix and failure
// text; the given keys then fill the empty field list.
RecordCodec::RecordCodec(std::string_view modulePath, std::string_view renderedTypeName,
                         std::string_view constructorName, GivenKeys keys)
    : RecordCodec(modulePath, renderedTypeName, constructorName, {}) {
    fields_ = std::move(keys.fields);
}

// The reference points into fields_, so it is valid only as long as the codec.
const std::string& RecordCodec::key(std::string_view fieldName) const {
    for (const Field& f : fields_)
        if (f.name == fieldName) return f.key;
    // A programming fault of the record's own code, never a fault of the input.
    throw std::logic_error("field " + std::string(fieldName) + " is not declared in " + modulePath_ + "." +
                           renderedTypeName_);
}

bool RecordCodec::hasKey(std::string_view key) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return f.key == key; });
}

RecordReader RecordCodec::read(const json::Value& value) const { return RecordReader(*this, value); }

RecordWriter RecordCodec::write() const { return RecordWriter(*this); }

namespace {

// Runs in the reader's initialiser list because object_ is a reference and must be bound there; a
// non-object therefore throws before a reader exists.
const json::Object& expectObject(const RecordCodec& codec, const json::Value& value) {
    const json::Object* object = value.asObject();
    if (!object) json::fail(codec.failurePrefix() + json::typeMismatch("Object", value));
    return *object;
}

}  // namespace

RecordReader::RecordReader(const RecordCodec& codec, const json::Value& value)
    : codec_(codec), object_(expectObject(codec, value)) {}

RecordWriter& RecordWriter::field(std::string_view fieldName, json::Value value) {
    members_.push_back({codec_.key(fieldName), std::move(value)});
    return *this;
}

json::Object RecordWriter::object() {
    // Counted before the move empties members_. With three fields, writing one twice and omitting
    // another gives written 3 but object size 2, so the second test catches it.
    std::size_t written = members_.size();
    json::Object object(std::move(members_));
    members_.clear();
    // Building the object merges a field written twice: both counts agree only when each
    // declared field was written exactly once.
    if (written != codec_.fields().size() || object.size() != written)
        throw std::logic_error("writing " + codec_.modulePath() + "." + codec_.renderedTypeName() +
                               " wrote " + std::to_string(written) + " members for its " +
                               std::to_string(codec_.fields().size()) + " fields");
    return object;
}

}  // namespace corvane
