/*
 * Converts room visibility, and the room list response that carries it, to and from JSON and to
 * their debug text. The two wire strings live in shared JSON constants, which both the value
 * encoder and the text encoder draw on. The response goes through one record codec for writing and
 * reading, and hands its single field to the visibility functions.
 */
#include "Corvane/MatrixApi/Rooms.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/MatrixApi/EnumDecoding.h"
#include "Corvane/Show.h"

namespace corvane::matrixapi {
namespace {

// Built on the first call and kept for the rest of the run, so it does not depend on the
// initialisation order of other files' globals.
const json::Value& privateJson() {
    static const json::Value value(roomVisibilityPrivateText);
    return value;
}

const json::Value& publicJson() {
    static const json::Value value(roomVisibilityPublicText);
    return value;
}

// Reader and writer share this codec, so the key is derived the same way both ways:
// listRoomResponseVisibility travels as "visibility".
const RecordCodec& listRoomResponseCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "ListRoomResponse", "ListRoomResponse",
                                   {"listRoomResponseVisibility"}};
    return codec;
}

}  // namespace

json::Value encodeRoomVisibility(RoomVisibility visibility) {
    // Whatever is not RoomVisibilityPrivate comes out as public, here and in the two conditionals
    // below. A third enumerator would need its own case in each, and a new count in
    // enumDescriptor.
    return visibility == RoomVisibility::RoomVisibilityPrivate ? privateJson() : publicJson();
}

json::Value toJson(RoomVisibility visibility) { return encodeRoomVisibility(visibility); }

const std::string& roomVisibilityToEncoding(RoomVisibility visibility) {
    // Encoded once. The returned reference stays valid because these strings are static.
    static const std::string privateText = json::encode(privateJson());
    static const std::string publicText = json::encode(publicJson());
    return visibility == RoomVisibility::RoomVisibilityPrivate ? privateText : publicText;
}

json::Value encodeRoomVisibilityList(const std::vector<RoomVisibility>& visibilities) {
    return json::encodeList(visibilities, encodeRoomVisibility);
}

RoomVisibility parseRoomVisibility(const json::Value& value) {
    return parseEnumByEncoding<RoomVisibility>(value);
}

std::vector<RoomVisibility> parseRoomVisibilityList(const json::Value& value) {
    return json::decodeList(value, parseRoomVisibility);
}

void showsPrec(std::string& out, int, RoomVisibility visibility) {
    out += visibility == RoomVisibility::RoomVisibilityPrivate ? "RoomVisibilityPrivate" : "RoomVisibilityPublic";
}

json::Value toJson(const ListRoomResponse& response) {
    return listRoomResponseCodec()
        .write()
        .field("listRoomResponseVisibility", encodeRoomVisibility(response.listRoomResponseVisibility))
        .object();
}

json::Value encodeListRoomResponseList(const std::vector<ListRoomResponse>& responses) {
    return json::encodeList(responses, [](const ListRoomResponse& response) { return toJson(response); });
}

ListRoomResponse parseListRoomResponse(const json::Value& value) {
    const RecordReader r = listRoomResponseCodec().read(value);
    // The name must match one listed in the codec. A missing key or an unknown visibility ends in
    // a decode error, not a default.
    return ListRoomResponse{r.required("listRoomResponseVisibility", parseRoomVisibility)};
}

void showsPrec(std::string& out, int prec, const ListRoomResponse& response) {
    showRecord(out, prec, "ListRoomResponse", field("listRoomResponseVisibility", response.listRoomResponseVisibility));
}

}  // namespace corvane::matrixapi
