#pragma once
// The one JSON naming rule of the system's records, and the shared record reader and writer.
//
// A record's JSON key is its field name with the record's type name (first letter lower-cased)
// taken off the front, then turned into snake_case: `credentialsAccessToken` of `Credentials`
// gives "access_token". Each record type describes itself once and reads and writes through
// that description:
//
//   const RecordCodec& credentialsCodec() {
//       static const RecordCodec codec{"Corvane.Auth", "Credentials", "Credentials",
//           {"credentialsUsername", "credentialsHomeServer", "credentialsAccessToken"}};
//       return codec;
//   }
//
//   Credentials parseJsonCredentials(const json::Value& value) {
//       RecordReader r = credentialsCodec().read(value);
//       return Credentials{r.required("credentialsUsername", parseJsonUsername),
//                          r.required("credentialsHomeServer", parseJsonHomeServer),
//                          r.required("credentialsAccessToken", parseJsonAccessToken)};
//   }
//
//   json::Value toJson(const Credentials& c) {
//       return credentialsCodec().write()
//           .field("credentialsUsername", toJson(c.credentialsUsername))
//           .field("credentialsHomeServer", toJson(c.credentialsHomeServer))
//           .field("credentialsAccessToken", toJson(c.credentialsAccessToken))
//           .object();
//   }
//
// Braced initialisation runs left to right, so fields are read in declaration order and the
// first failing field is the one reported. Optional fields use r.optional(name, decode) and
// .optional(name, value, encode): a missing key or null reads as absent, and absent is written
// as null. Every key comes from the rule, except for a record whose keys are fixed otherwise: its
// codec is given them (RecordCodec::GivenKeys).

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Value.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

// Each upper-case letter becomes "_" and its lower-case form; everything else is copied.
// Only ASCII letters are classified: every field name of the system is an ASCII identifier,
// so other bytes (UTF-8 included) are copied unchanged.
std::string camelToSnake(std::string_view name);

// The prefix that a record's field names begin with: the rendered type name with its first
// character lower-cased, cut before the first blank (so type arguments are left off).
std::string typeNamePrefix(std::string_view renderedTypeName);

// The field name without the prefix, when the front matches exactly and something follows;
// the rest then starts lower-case. Any other name is returned unchanged.
std::string stripTypeNamePrefix(std::string_view prefix, std::string_view fieldName);

// The JSON key of a field: camelToSnake(stripTypeNamePrefix(prefix, fieldName)).
std::string fieldKey(std::string_view prefix, std::string_view fieldName);

class RecordReader;
class RecordWriter;

// What the reader and writer need to know of one record type. Built once per type (as a
// function-local static) and read-only afterwards, so any thread may use it.
class RecordCodec {
public:
    struct Field {
        std::string name;  // declared name, e.g. "credentialsAccessToken"
        std::string key;   // JSON key, e.g. "access_token"
    };

    // renderedTypeName carries type arguments after a blank ("ClientEventGeneric Maybe");
    // they take no part in keys or messages.
    RecordCodec(std::string_view modulePath, std::string_view renderedTypeName,
                std::string_view constructorName, std::initializer_list<std::string_view> fieldNames);

    // The fields of a record whose keys the rule does not give, each with its key.
    struct GivenKeys {
        std::vector<Field> fields;
    };
    // A record with keys of its own; reading and writing are otherwise the same.
    RecordCodec(std::string_view modulePath, std::string_view renderedTypeName,
                std::string_view constructorName, GivenKeys keys);

    const std::string& modulePath() const { return modulePath_; }
    const std::string& renderedTypeName() const { return renderedTypeName_; }
    const std::string& constructorName() const { return constructorName_; }
    const std::string& prefix() const { return prefix_; }
    const std::vector<Field>& fields() const { return fields_; }
    // "parsing Corvane.Auth.Credentials(Credentials) failed, "
    const std::string& failurePrefix() const { return failurePrefix_; }

    // The key of a declared field; throws std::logic_error for a name that is not declared.
    const std::string& key(std::string_view fieldName) const;
    // Whether a declared field has this JSON key, exactly; the reader ignores members under any
    // other key.
    bool hasKey(std::string_view key) const;

    // Starts reading a record from value; throws json::JsonDecodeError when it is not an object.
    RecordReader read(const json::Value& value) const;
    RecordWriter write() const;

private:
    std::string modulePath_;
    std::string renderedTypeName_;
    std::string constructorName_;
    std::string prefix_;
    std::string failurePrefix_;
    std::vector<Field> fields_;
};

// Reads the fields of one JSON object. Members that match no field are ignored. The reader
// refers to the value it reads, which must outlive it.
class RecordReader {
public:
    RecordReader(const RecordCodec& codec, const json::Value& value);

    // The field's value by decode; a missing key fails with the record's failure prefix at the
    // object's own path, and decode's failure passes through with the key added to its path.
    template <class F>
    auto required(std::string_view fieldName, F&& decode) const
        -> std::decay_t<std::invoke_result_t<F&, const json::Value&>> {
        const std::string& key = codec_.key(fieldName);
        const json::Value* member = object_.find(key);
        if (!member) json::fail(codec_.failurePrefix() + json::keyNotFound(key));
        return json::atKey(key, [&] { return decode(*member); });
    }

    // As required, but a missing key or null gives std::nullopt.
    template <class F>
    auto optional(std::string_view fieldName, F&& decode) const
        -> std::optional<std::decay_t<std::invoke_result_t<F&, const json::Value&>>> {
        const std::string& key = codec_.key(fieldName);
        const json::Value* member = object_.find(key);
        if (!member || member->isNull()) return std::nullopt;
        return json::atKey(key, [&] { return decode(*member); });
    }

private:
    const RecordCodec& codec_;
    const json::Object& object_;
};

// Collects one member per field; object() gives the record's JSON object (members sorted by
// key, so the encoded text is in ascending key order).
class RecordWriter {
public:
    explicit RecordWriter(const RecordCodec& codec) : codec_(codec) {}

    RecordWriter& field(std::string_view fieldName, json::Value value);

    // An absent value is written as null: the member is never left out.
    template <class T, class F>
    RecordWriter& optional(std::string_view fieldName, const std::optional<T>& value, F&& encode) {
        return field(fieldName, value ? json::Value(encode(*value)) : json::Value(nullptr));
    }

    // Finishes the writer. Throws std::logic_error unless every declared field was written once.
    json::Object object();

private:
    const RecordCodec& codec_;
    std::vector<json::Member> members_;
};

}  // namespace corvane
