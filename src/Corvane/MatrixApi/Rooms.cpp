#include "Corvane/MatrixApi/Rooms.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/MatrixApi/Login.h"
#include "Corvane/Show.h"

#include <stdexcept>

namespace corvane::matrixapi {
namespace {

constexpr std::int64_t lastPosition = 1;

const json::Value& privateJson() {
    static const json::Value value(roomVisibilityPrivateText);
    return value;
}

const json::Value& publicJson() {
    static const json::Value value(roomVisibilityPublicText);
    return value;
}

// The values at from, from + step, ... that lie between from and limit (inclusive).
std::vector<RoomVisibility> progression(std::int64_t from, std::int64_t step, std::int64_t limit) {
    std::vector<RoomVisibility> out;
    if (step == 0) {
        if (limit < from) return out;
        throw std::invalid_argument("enumFromThenTo{RoomVisibility}: a step of 0 would repeat without end");
    }
    for (std::int64_t p = from; step > 0 ? p <= limit : p >= limit; p += step) out.push_back(toEnum<RoomVisibility>(p));
    return out;
}

}  // namespace

json::Value encodeRoomVisibility(RoomVisibility visibility) {
    return visibility == RoomVisibility::RoomVisibilityPrivate ? privateJson() : publicJson();
}

json::Value toJson(RoomVisibility visibility) { return encodeRoomVisibility(visibility); }

const std::string& roomVisibilityToEncoding(RoomVisibility visibility) {
    static const std::string privateText = json::encode(privateJson());
    static const std::string publicText = json::encode(publicJson());
    return visibility == RoomVisibility::RoomVisibilityPrivate ? privateText : publicText;
}

json::Value encodeRoomVisibilityList(const std::vector<RoomVisibility>& visibilities) {
    std::vector<json::Value> values;
    values.reserve(visibilities.size());
    for (RoomVisibility v : visibilities) values.push_back(encodeRoomVisibility(v));
    return encodeJsonArray(std::move(values));
}

RoomVisibility parseRoomVisibility(const json::Value& value) {
    for (RoomVisibility candidate : enumFrom(minBound<RoomVisibility>()))
        if (value == encodeRoomVisibility(candidate)) return candidate;
    json::fail(json::typeMismatch("RoomVisibility", value));
}

std::vector<RoomVisibility> parseRoomVisibilityList(const json::Value& value) {
    return json::decodeList(value, parseRoomVisibility);
}

void showsPrec(std::string& out, int, RoomVisibility visibility) {
    out += visibility == RoomVisibility::RoomVisibilityPrivate ? "RoomVisibilityPrivate" : "RoomVisibilityPublic";
}

template <>
RoomVisibility toEnum<RoomVisibility>(std::int64_t ordinal) {
    if (ordinal < 0 || ordinal > lastPosition)
        throw ProgramError("toEnum{RoomVisibility}: tag (" + std::to_string(ordinal) +
                           ") is outside of enumeration's range (0," + std::to_string(lastPosition) + ")");
    return static_cast<RoomVisibility>(ordinal);
}

std::int64_t fromEnum(RoomVisibility visibility) { return static_cast<std::int64_t>(visibility); }

RoomVisibility succ(RoomVisibility visibility) {
    if (visibility == maxBound<RoomVisibility>())
        throw ProgramError("succ{RoomVisibility}: tried to take `succ' of last tag in enumeration");
    return toEnum<RoomVisibility>(fromEnum(visibility) + 1);
}

RoomVisibility pred(RoomVisibility visibility) {
    if (visibility == minBound<RoomVisibility>())
        throw ProgramError("pred{RoomVisibility}: tried to take `pred' of first tag in enumeration");
    return toEnum<RoomVisibility>(fromEnum(visibility) - 1);
}

std::vector<RoomVisibility> enumFrom(RoomVisibility from) { return progression(fromEnum(from), 1, lastPosition); }

std::vector<RoomVisibility> enumFromTo(RoomVisibility from, RoomVisibility to) {
    return progression(fromEnum(from), 1, fromEnum(to));
}

std::vector<RoomVisibility> enumFromThen(RoomVisibility from, RoomVisibility then) {
    const std::int64_t step = fromEnum(then) - fromEnum(from);
    return progression(fromEnum(from), step, step >= 0 ? lastPosition : 0);
}

std::vector<RoomVisibility> enumFromThenTo(RoomVisibility from, RoomVisibility then, RoomVisibility to) {
    return progression(fromEnum(from), fromEnum(then) - fromEnum(from), fromEnum(to));
}

const RecordCodec& listRoomResponseCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "ListRoomResponse", "ListRoomResponse",
                                   {"listRoomResponseVisibility"}};
    return codec;
}

json::Value toJson(const ListRoomResponse& response) {
    return listRoomResponseCodec()
        .write()
        .field("listRoomResponseVisibility", encodeRoomVisibility(response.listRoomResponseVisibility))
        .object();
}

json::Value encodeListRoomResponseList(const std::vector<ListRoomResponse>& responses) {
    std::vector<json::Value> values;
    values.reserve(responses.size());
    for (const ListRoomResponse& response : responses) values.push_back(toJson(response));
    return encodeJsonArray(std::move(values));
}

ListRoomResponse parseListRoomResponse(const json::Value& value) {
    const RecordReader r = listRoomResponseCodec().read(value);
    return ListRoomResponse{r.required("listRoomResponseVisibility", parseRoomVisibility)};
}

void showsPrec(std::string& out, int prec, const ListRoomResponse& response) {
    showRecord(out, prec, "ListRoomResponse", field("listRoomResponseVisibility", response.listRoomResponseVisibility));
}

}  // namespace corvane::matrixapi
