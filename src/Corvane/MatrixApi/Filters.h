#pragma once
// Matrix event filters: the filter definition (UserFilter) and the answer to a filter upload
// (UserFilterIdResponse). No call of the bot uploads a filter yet; the records complete the
// API model.

#include "Corvane/Json/Value.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::matrixapi {

struct UserFilterIdResponse {
    FilterId userFilterIdResponse;
    friend bool operator==(const UserFilterIdResponse&, const UserFilterIdResponse&) = default;
};

// {"filter_id": ...} (this key is fixed by the API, not derived from the field name); never fails.
json::Value encodeUserFilterIdResponse(const UserFilterIdResponse& response);
json::Value toJson(const UserFilterIdResponse& response);
json::Value encodeUserFilterIdResponseList(const std::vector<UserFilterIdResponse>& responses);
// Reads "filter_id"; throws json::JsonDecodeError with
// "parsing Corvane.MatrixApi.UserFilterIdResponse(UserFilterIdResponse) failed, " + "expected
// Object, but encountered K" or "key \"filter_id\" not found", or at $['filter_id'] with
// "parsing Text failed, ...".
UserFilterIdResponse parseUserFilterIdResponse(const json::Value& value);
std::vector<UserFilterIdResponse> parseUserFilterIdResponseList(const json::Value& value);

// "UserFilterIdResponse {userFilterIdResponse = FilterId {unFilterId = \"...\"}}".
void showsPrec(std::string& out, int prec, const UserFilterIdResponse& response);

// Five sections, each only present or absent: a present one carries nothing.
struct UserFilter {
    std::optional<std::monostate> userFilterAccountData;
    std::optional<std::monostate> userFilterEventFields;
    std::optional<std::monostate> userFilterEventFormat;
    std::optional<std::monostate> userFilterPresence;
    std::optional<std::monostate> userFilterRoom;
    friend bool operator==(const UserFilter&, const UserFilter&) = default;
};

// "account_data", "event_fields", "event_format", "presence", "room": null when absent, the empty
// array when present; never fails.
json::Value encodeUserFilter(const UserFilter& filter);
json::Value toJson(const UserFilter& filter);
json::Value encodeUserFilterList(const std::vector<UserFilter>& filters);
// A section is present when its key holds anything but null (the value is not looked into). The
// only failure: "parsing Corvane.MatrixApi.UserFilter(UserFilter) failed, expected Object, but
// encountered K".
UserFilter parseUserFilter(const json::Value& value);
std::vector<UserFilter> parseUserFilterList(const json::Value& value);

// "UserFilter {userFilterAccountData = Nothing, userFilterEventFields = Just (), ...}".
void showsPrec(std::string& out, int prec, const UserFilter& filter);

}  // namespace corvane::matrixapi
