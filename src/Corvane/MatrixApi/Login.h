#pragma once
// The bodies of the password log-in, POST /_matrix/client/v3/login.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Types/MEventTypes.h"
#include "Corvane/SharedTypes.h"

#include <string>
#include <vector>

namespace corvane::matrixapi {

using MLoginPasswordTypeOneOfT = MEventTypeOneOf<MEventType::MLoginPasswordType>;

struct LoginRequest {
    MLoginPasswordTypeOneOfT loginRequestType;  // always "m.login.password"
    Username loginRequestUser;                  // the MXID's user name alone
    Password loginRequestPassword;
    friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

struct LoginResponse {
    AccessToken loginResponseAccessToken;
    HomeServer loginResponseHomeServer;
    Mxid loginResponseUserId;
    friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

// {"password": ..., "type": "m.login.password", "user": ...}; never fails.
json::Value encodeLoginRequest(const LoginRequest& request);
json::Value toJson(const LoginRequest& request);
json::Value encodeLoginRequestList(const std::vector<LoginRequest>& requests);
// Reads "type", "user", "password" in this order; throws json::JsonDecodeError.
LoginRequest parseLoginRequest(const json::Value& value);
std::vector<LoginRequest> parseLoginRequestList(const json::Value& value);

// {"access_token": ..., "home_server": ..., "user_id": "@u:h"}; never fails.
json::Value encodeLoginResponse(const LoginResponse& response);
json::Value toJson(const LoginResponse& response);
json::Value encodeLoginResponseList(const std::vector<LoginResponse>& responses);
// Reads "access_token", "home_server", "user_id" in this order; throws json::JsonDecodeError.
LoginResponse parseLoginResponse(const json::Value& value);
std::vector<LoginResponse> parseLoginResponseList(const json::Value& value);

// The password and the access token show as "<REDACTED>".
void showsPrec(std::string& out, int prec, const LoginRequest& request);
void showsPrec(std::string& out, int prec, const LoginResponse& response);

}  // namespace corvane::matrixapi
