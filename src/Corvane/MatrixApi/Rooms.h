#pragma once
// Room visibility in the room directory and the room list response that carries it.

#include "Corvane/Json/Value.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::matrixapi {

enum class RoomVisibility { RoomVisibilityPrivate, RoomVisibilityPublic };

inline constexpr std::string_view roomVisibilityPrivateText = "private";
inline constexpr std::string_view roomVisibilityPublicText = "public";

// The JSON string "private" or "public" (shared constants); never fails.
json::Value encodeRoomVisibility(RoomVisibility visibility);
json::Value toJson(RoomVisibility visibility);
// The direct JSON text: "\"private\"" or "\"public\"".
const std::string& roomVisibilityToEncoding(RoomVisibility visibility);
json::Value encodeRoomVisibilityList(const std::vector<RoomVisibility>& visibilities);
// "private" first, then "public"; else "expected RoomVisibility, but encountered K".
RoomVisibility parseRoomVisibility(const json::Value& value);
std::vector<RoomVisibility> parseRoomVisibilityList(const json::Value& value);

// "RoomVisibilityPrivate" or "RoomVisibilityPublic".
void showsPrec(std::string& out, int prec, RoomVisibility visibility);

template <>
constexpr RoomVisibility minBound<RoomVisibility>() {
    return RoomVisibility::RoomVisibilityPrivate;
}
template <>
constexpr RoomVisibility maxBound<RoomVisibility>() {
    return RoomVisibility::RoomVisibilityPublic;
}
// Throws ProgramError outside 0..1.
template <>
RoomVisibility toEnum<RoomVisibility>(std::int64_t ordinal);
std::int64_t fromEnum(RoomVisibility visibility);
// Throw ProgramError at the last / first value.
RoomVisibility succ(RoomVisibility visibility);
RoomVisibility pred(RoomVisibility visibility);
std::vector<RoomVisibility> enumFrom(RoomVisibility from);
std::vector<RoomVisibility> enumFromTo(RoomVisibility from, RoomVisibility to);
// A zero step would repeat without end: it throws std::invalid_argument unless the range is
// empty anyway.
std::vector<RoomVisibility> enumFromThen(RoomVisibility from, RoomVisibility then);
std::vector<RoomVisibility> enumFromThenTo(RoomVisibility from, RoomVisibility then, RoomVisibility to);

struct ListRoomResponse {
    RoomVisibility listRoomResponseVisibility;
    friend bool operator==(const ListRoomResponse&, const ListRoomResponse&) = default;
};

const RecordCodec& listRoomResponseCodec();
// {"visibility": "private"}; never fails.
json::Value toJson(const ListRoomResponse& response);
json::Value encodeListRoomResponseList(const std::vector<ListRoomResponse>& responses);
ListRoomResponse parseListRoomResponse(const json::Value& value);

void showsPrec(std::string& out, int prec, const ListRoomResponse& response);

}  // namespace corvane::matrixapi
