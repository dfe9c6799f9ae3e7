#pragma once
// Room visibility in the room directory and the room list response that carries it.

#include "Corvane/Enumeration.h"
#include "Corvane/Json/Value.h"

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

// Enumerated in this order (see Corvane/Enumeration.h).
constexpr EnumDescriptor enumDescriptor(RoomVisibility) { return {"RoomVisibility", 2}; }

struct ListRoomResponse {
    RoomVisibility listRoomResponseVisibility;
    friend bool operator==(const ListRoomResponse&, const ListRoomResponse&) = default;
};

// {"visibility": "private"}; never fails.
json::Value toJson(const ListRoomResponse& response);
json::Value encodeListRoomResponseList(const std::vector<ListRoomResponse>& responses);
ListRoomResponse parseListRoomResponse(const json::Value& value);

void showsPrec(std::string& out, int prec, const ListRoomResponse& response);

}  // namespace corvane::matrixapi
