#pragma once
// The `auth` command: log in with an MXID and a password and save the credentials that the
// other commands read. runAuthCommand (declared in App.h) runs it with the real log-in and the
// real credentials file; the pieces below let tests run the same flow without a network.

#include "Corvane/Auth.h"
#include "Corvane/Options.h"
#include "Corvane/SharedTypes.h"

#include <functional>
#include <string>

namespace corvane::app {

// What the flow does outside the process: the password log-in and the writing of the
// credentials file.
struct AuthCommandEffects {
    std::function<auth::Credentials(const Mxid&, const Password&)> authCommandAuthenticate;
    std::function<void(const std::string&, const auth::Credentials&)> authCommandSaveCredentials;
};

// The log-in of auth::authenticate and the file writer of auth::writeCredentialsFile.
AuthCommandEffects realAuthCommandEffects();

// The password of the options, logged (never its text) as the command's third step: the
// option's text unchanged, or the first line of the file, read only after the log line.
// Throws FileError when the file cannot be opened or read, is empty or is not UTF-8 text.
Password obtainPassword(const Mxid& mxid, const options::PasswordSource& source);

// The whole flow with the given effects; every failure passes on unchanged, and nothing is
// saved unless the log-in succeeded.
void runAuthCommandWith(const AuthCommandEffects& effects, const options::AuthOptions& options);

}  // namespace corvane::app
