/*
 * Converts the filter definition and the answer to a filter upload to and from JSON, and shows
 * them as text. Each record has one codec that its encoder and its parser share, so both
 * directions use the same keys. A filter section carries nothing but its presence: emptyArray
 * writes it and presentSection reads it back. The list functions apply the single-record ones to
 * the elements.
 */
#include "Corvane/MatrixApi/Filters.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::matrixapi {
namespace {

// The rule would give "user_filter_id_response"; the homeserver answers with "filter_id".
const RecordCodec& userFilterIdResponseCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "UserFilterIdResponse", "UserFilterIdResponse",
                                   RecordCodec::GivenKeys{{{"userFilterIdResponse", "filter_id"}}}};
    return codec;
}

const RecordCodec& userFilterCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "UserFilter", "UserFilter",
                                   {"userFilterAccountData", "userFilterEventFields", "userFilterEventFormat",
                                    "userFilterPresence", "userFilterRoom"}};
    return codec;
}

// Drops the value, as a section has no state beyond being there. Reading "presence": {"types": []}
// gives a present section, and writing that back gives "presence": [], so the detail is lost on a
// round trip.
std::monostate presentSection(const json::Value&) { return {}; }

// A present section must not be written as null, since parseUserFilter would read that back as
// absent.
json::Value emptyArray(std::monostate) { return json::Array(); }

}  // namespace

json::Value encodeUserFilterIdResponse(const UserFilterIdResponse& response) {
    return userFilterIdResponseCodec()
        .write()
        .field("userFilterIdResponse", corvane::toJson(response.userFilterIdResponse))
        .object();
}

json::Value toJson(const UserFilterIdResponse& response) { return encodeUserFilterIdResponse(response); }

json::Value encodeUserFilterIdResponseList(const std::vector<UserFilterIdResponse>& responses) {
    return json::encodeList(responses, encodeUserFilterIdResponse);
}

UserFilterIdResponse parseUserFilterIdResponse(const json::Value& value) {
    const RecordReader r = userFilterIdResponseCodec().read(value);
    return UserFilterIdResponse{r.required("userFilterIdResponse", parseJsonFilterId)};
}

std::vector<UserFilterIdResponse> parseUserFilterIdResponseList(const json::Value& value) {
    return json::decodeList(value, parseUserFilterIdResponse);
}

void showsPrec(std::string& out, int prec, const UserFilterIdResponse& response) {
    showRecord(out, prec, "UserFilterIdResponse", field("userFilterIdResponse", response.userFilterIdResponse));
}

json::Value encodeUserFilter(const UserFilter& filter) {
    // An absent section still gets its key, with null. With the presence section alone set, the
    // result is {"account_data": null, "event_fields": null, "event_format": null, "presence": [],
    // "room": null}.
    return userFilterCodec()
        .write()
        .optional("userFilterAccountData", filter.userFilterAccountData, emptyArray)
        .optional("userFilterEventFields", filter.userFilterEventFields, emptyArray)
        .optional("userFilterEventFormat", filter.userFilterEventFormat, emptyArray)
        .optional("userFilterPresence", filter.userFilterPresence, emptyArray)
        .optional("userFilterRoom", filter.userFilterRoom, emptyArray)
        .object();
}

json::Value toJson(const UserFilter& filter) { return encodeUserFilter(filter); }

json::Value encodeUserFilterList(const std::vector<UserFilter>& filters) {
    return json::encodeList(filters, encodeUserFilter);
}

UserFilter parseUserFilter(const json::Value& value) {
    const RecordReader r = userFilterCodec().read(value);
    // The initialisers must stay in the declared order of UserFilter. The five fields have the
    // same type, so two swapped lines would still compile and mark the wrong section as present.
    return UserFilter{
        r.optional("userFilterAccountData", presentSection), r.optional("userFilterEventFields", presentSection),
        r.optional("userFilterEventFormat", presentSection), r.optional("userFilterPresence", presentSection),
        r.optional("userFilterRoom", presentSection),
    };
}

std::vector<UserFilter> parseUserFilterList(const json::Value& value) { return json::decodeList(value, parseUserFilter); }

void showsPrec(std::string& out, int prec, const UserFilter& filter) {
    // The names given here are display text only; the JSON keys come from the codec's own list, so
    // a renamed field has to be changed in both places.
    showRecord(out, prec, "UserFilter", field("userFilterAccountData", filter.userFilterAccountData),
               field("userFilterEventFields", filter.userFilterEventFields),
               field("userFilterEventFormat", filter.userFilterEventFormat),
               field("userFilterPresence", filter.userFilterPresence), field("userFilterRoom", filter.userFilterRoom));
}

}  // namespace corvane::matrixapi
