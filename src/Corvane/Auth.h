#pragma once
// The credentials of the bot account and their file, the bearer authorisation of Matrix API
// requests, and the password log-in that produces the credentials.

#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/Login.h"
#include "Corvane/SharedTypes.h"

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::auth {

// ---------------------------------------------------------------------------------------------
// Credentials

struct Credentials {
    Username credentialsUsername;
    HomeServer credentialsHomeServer;
    AccessToken credentialsAccessToken;
    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The credentials of an environment, reached through getCredentials (found by argument-dependent
// lookup). Credentials are their own environment for the one-shot commands.
inline const Credentials& getCredentials(const Credentials& credentials) { return credentials; }

template <class Env>
concept HasCredentials = requires(const Env& env) {
    { getCredentials(env) } -> std::convertible_to<const Credentials&>;
};

// {"access_token": ..., "home_server": ..., "username": ...}; never fails.
json::Value credentialsToJson(const Credentials& credentials);
json::Value toJson(const Credentials& credentials);
// The compact text of credentialsToJson: the exact bytes of the credentials file.
std::string credentialsToEncoding(const Credentials& credentials);
// Reads "username", "home_server", "access_token" in this order; throws json::JsonDecodeError.
Credentials parseCredentials(const json::Value& value);

// "Credentials {credentialsUsername = ..., credentialsHomeServer = ..., credentialsAccessToken =
// <REDACTED>}"; the token never shows.
void showsPrec(std::string& out, int prec, const Credentials& credentials);
std::string showCredentials(int prec, const Credentials& credentials);

// The file's bytes read as exactly one JSON value (white space around it allowed) and then as
// credentials; throws json::JsonDecodeError, whose text is "Error in " + path + ": " + message.
Credentials decodeCredentials(std::string_view bytes);

// Writes credentialsToEncoding as the file's whole content, with mode 0600 when the file is
// created. A regular file (or a missing one) is replaced atomically: the bytes go to a new file
// in the same directory, are flushed to disk and renamed over the target, so a failure never
// leaves a truncated file behind. Anything else ("/dev/stdout", a pipe) is written directly.
// Throws corvane::FileError.
void writeCredentialsFile(const std::string& path, const Credentials& credentials);

// Reads the whole file and decodes it with decodeCredentials. Throws corvane::FileError when
// the file cannot be read, json::JsonDecodeError when it does not decode.
Credentials readCredentialsFile(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Bearer authorisation

// Appends ("Authorization", "Bearer " + token) to the request's headers; nothing else changes.
// Throws std::invalid_argument when the token holds CR, LF or NUL, which would inject headers.
matrixapi::Request addAuthorizationHeader(const AccessToken& token, matrixapi::Request request);

struct AuthorizationModifier {
    AccessToken authorizationModifierToken;
    std::function<matrixapi::Request(const AccessToken&, matrixapi::Request)> authorizationModifierApply =
        addAuthorizationHeader;
};

// What an authenticated endpoint call does with its modifier while it builds its request.
matrixapi::Request applyAuthorization(const AuthorizationModifier& modifier, matrixapi::Request request);

template <HasCredentials Env>
AuthorizationModifier askAuthorizationModifier(const Env& env) {
    const Credentials& credentials = getCredentials(env);
    return AuthorizationModifier{credentials.credentialsAccessToken, addAuthorizationHeader};
}

// ---------------------------------------------------------------------------------------------
// Password log-in

// POST /_matrix/client/v3/login with the request as JSON body, no authorisation, answer 200.
matrixapi::ClientCall<matrixapi::LoginResponse> loginClient(const matrixapi::LoginRequest& request);

// user name of "user_id", "home_server", "access_token".
Credentials credentialsFromLoginResponse(const matrixapi::LoginResponse& response);

using MatrixApiClientFactory =
    std::function<matrixapi::MatrixApiClient(const matrixapi::RequestOptions&, const HomeServer&)>;

// Logs in to the MXID's homeserver with one request and gives the credentials of the answer.
// Throws InvalidBaseUrl, matrixapi::ClientError or corvane::Cancelled; logs neither the
// password nor the answer.
Credentials authenticate(const Mxid& mxid, const Password& password);
// The same with the client made by newClient (tests use a fake transport).
Credentials authenticateWith(const MatrixApiClientFactory& newClient, const Mxid& mxid, const Password& password);

}  // namespace corvane::auth
