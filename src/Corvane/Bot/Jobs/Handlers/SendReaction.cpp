#include "Corvane/Bot/Jobs/Handlers/SendReaction.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::bot::jobs {
namespace {

const RecordCodec& errorResponseCodec() {
    static const RecordCodec codec{"Corvane.Bot.Jobs.Handlers.SendReaction", "ErrorResponse", "ErrorResponse",
                                   {"errorResponseErrcode", "errorResponseError"}};
    return codec;
}

}  // namespace

json::Value encodeErrorResponse(const ErrorResponse& response) {
    return errorResponseCodec()
        .write()
        .field("errorResponseErrcode", response.errorResponseErrcode)
        .field("errorResponseError", response.errorResponseError)
        .object();
}

json::Value toJson(const ErrorResponse& response) { return encodeErrorResponse(response); }

json::Value encodeErrorResponseList(const std::vector<ErrorResponse>& responses) {
    return json::encodeList(responses, encodeErrorResponse);
}

ErrorResponse parseErrorResponse(const json::Value& value) {
    const RecordReader r = errorResponseCodec().read(value);
    return ErrorResponse{
        r.required("errorResponseErrcode", json::decodeText),
        r.required("errorResponseError", json::decodeText),
    };
}

std::vector<ErrorResponse> parseErrorResponseList(const json::Value& value) {
    return json::decodeList(value, parseErrorResponse);
}

std::optional<ErrorResponse> decodeErrorResponseBody(std::string_view body) {
    try {
        return parseErrorResponse(json::parse(body));
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

void showsPrec(std::string& out, int prec, const ErrorResponse& response) {
    showRecord(out, prec, "ErrorResponse", field("errorResponseErrcode", response.errorResponseErrcode),
               field("errorResponseError", response.errorResponseError));
}

}  // namespace corvane::bot::jobs
