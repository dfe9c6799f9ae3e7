#pragma once
// The `auth` command: log in with an MXID and a password and save the credentials that the
// other commands read. runAuthCommand (declared in App.h) runs it with the real log-in and the
// real credentials file; the pieces below let tests run the same flow without a network.

#include "Corvane/Auth.h"
#include "Corvane/Files.h"
#include "Corvane/Options.h"
#include "Corvane/SharedTypes.h"

#include <functional>
#include <string>

namespace corvane::app {

// Saves the credentials to the output it was made for.
using CredentialsSaver = std::function<void(const auth::Credentials&)>;

// What the flow does outside the process: the password log-in, and the output of the
// credentials, checked before the log-in (authCommandOpenOutput, given the role that standard
// input serves already) and written after it.
struct AuthCommandEffects {
    std::function<auth::Credentials(const Mxid&, const Password&)> authCommandAuthenticate;
    std::function<CredentialsSaver(const std::string&, const StandardInputRole&)> authCommandOpenOutput;
};

// The log-in of auth::authenticate and the output of auth::CredentialsOutput.
AuthCommandEffects realAuthCommandEffects();

// The password of the options, logged (never its text) as the command's third step: the
// option's text unchanged, or the first line of the file, read only after the log line. A file that
// is a terminal asks for it with "Password for <MXID>: " and its echo off (PasswordPrompt). A file
// that is standard input takes it as the password file (input).
// Throws FileError when the file cannot be opened or read, is empty or is not UTF-8 text.
Password obtainPassword(const Mxid& mxid, const options::PasswordSource& source, StandardInputRole& input);

// The whole flow with the given effects; every failure passes on unchanged. The output is
// checked after the password is read and before the log-in, and nothing is saved unless the
// log-in succeeded.
void runAuthCommandWith(const AuthCommandEffects& effects, const options::AuthOptions& options);

}  // namespace corvane::app
