/*
 * Converts the password log-in request and its answer between records and JSON, and shows both as
 * text. Each record's encoder and parser share one codec, so they agree on the keys. The encoders
 * pass each field to the writer of its own type, and the parsers pass each value to the matching
 * reader, filling the record in declared order.
 */
#include "Corvane/MatrixApi/Login.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::matrixapi {
namespace {

const RecordCodec& loginRequestCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "LoginRequest", "LoginRequest",
                                   {"loginRequestType", "loginRequestUser", "loginRequestPassword"}};
    return codec;
}

const RecordCodec& loginResponseCodec() {
    // The keys follow from the field names: the record's name is dropped and the rest put in snake
    // case, so loginResponseAccessToken gives "access_token" and loginResponseUserId gives
    // "user_id". Renaming a field therefore changes the JSON.
    static const RecordCodec codec{"Corvane.MatrixApi", "LoginResponse", "LoginResponse",
                                   {"loginResponseAccessToken", "loginResponseHomeServer", "loginResponseUserId"}};
    return codec;
}

}  // namespace

json::Value encodeLoginRequest(const LoginRequest& request) {
    return loginRequestCodec()
        .write()
        .field("loginRequestType", mEventTypeOneOfToJSON(request.loginRequestType))
        .field("loginRequestUser", corvane::toJson(request.loginRequestUser))
        .field("loginRequestPassword", corvane::toJson(request.loginRequestPassword))
        .object();
}

json::Value toJson(const LoginRequest& request) { return encodeLoginRequest(request); }

json::Value encodeLoginRequestList(const std::vector<LoginRequest>& requests) {
    return json::encodeList(requests, encodeLoginRequest);
}

LoginRequest parseLoginRequest(const json::Value& value) {
    const RecordReader r = loginRequestCodec().read(value);
    // The template argument narrows "type" to the password log-in alone. The fields are read from
    // left to right, so a bad "type" is reported before a missing "user".
    return LoginRequest{
        r.required("loginRequestType", parseJsonMEventTypeOneOf<MEventType::MLoginPasswordType>),
        r.required("loginRequestUser", parseJsonUsername),
        r.required("loginRequestPassword", parseJsonPassword),
    };
}

std::vector<LoginRequest> parseLoginRequestList(const json::Value& value) {
    return json::decodeList(value, parseLoginRequest);
}

json::Value encodeLoginResponse(const LoginResponse& response) {
    // The user ID goes out whole, as "@u:h", while a log-in request carries the user name alone.
    return loginResponseCodec()
        .write()
        .field("loginResponseAccessToken", corvane::toJson(response.loginResponseAccessToken))
        .field("loginResponseHomeServer", corvane::toJson(response.loginResponseHomeServer))
        .field("loginResponseUserId", mxidToJSON(response.loginResponseUserId))
        .object();
}

json::Value toJson(const LoginResponse& response) { return encodeLoginResponse(response); }

json::Value encodeLoginResponseList(const std::vector<LoginResponse>& responses) {
    return json::encodeList(responses, encodeLoginResponse);
}

LoginResponse parseLoginResponse(const json::Value& value) {
    const RecordReader r = loginResponseCodec().read(value);
    // All three keys are needed: an answer with a token but no "home_server" throws instead of
    // giving a half-filled record.
    return LoginResponse{
        r.required("loginResponseAccessToken", parseJsonAccessToken),
        r.required("loginResponseHomeServer", parseJsonHomeServer),
        r.required("loginResponseUserId", parseJsonMxid),
    };
}

std::vector<LoginResponse> parseLoginResponseList(const json::Value& value) {
    return json::decodeList(value, parseLoginResponse);
}

void showsPrec(std::string& out, int prec, const LoginRequest& request) {
    // Nothing is hidden at this level; the fields are passed on as they are. The "<REDACTED>"
    // promised in the header comes from further down, so the password must keep its own type and
    // not become a plain string.
    showRecord(out, prec, "LoginRequest", field("loginRequestType", request.loginRequestType),
               field("loginRequestUser", request.loginRequestUser),
               field("loginRequestPassword", request.loginRequestPassword));
}

void showsPrec(std::string& out, int prec, const LoginResponse& response) {
    showRecord(out, prec, "LoginResponse", field("loginResponseAccessToken", response.loginResponseAccessToken),
               field("loginResponseHomeServer", response.loginResponseHomeServer),
               field("loginResponseUserId", response.loginResponseUserId));
}

}  // namespace corvane::matrixapi
