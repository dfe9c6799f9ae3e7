#include "Corvane/AuthCommand.h"

#include "Corvane/App.h"
#include "Corvane/Files.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <memory>
#include <variant>

namespace corvane::app {

AuthCommandEffects realAuthCommandEffects() {
    return AuthCommandEffects{
        [](const Mxid& mxid, const Password& password) { return auth::authenticate(mxid, password); },
        [](const std::string& path) -> CredentialsSaver {
            auto output = std::make_shared<auth::CredentialsOutput>(path);
            return [output](const auth::Credentials& credentials) { output->write(credentials); };
        }};
}

Password obtainPassword(const Mxid& mxid, const options::PasswordSource& source) {
    const std::string quotedMxid = show(mxidToText(mxid));
    if (const auto* given = std::get_if<Password>(&source)) {
        logDebug(logModule, "Password for " + quotedMxid + " was provided as an option argument");
        return *given;
    }
    const std::string& path = std::get<options::SourceFile>(source).path;
    logDebug(logModule, "Reading password for " + quotedMxid + " from " + show(path) + "…");
    ReadHandle file(path);
    return Password{readFirstLine(file)};
}

void runAuthCommandWith(const AuthCommandEffects& effects, const options::AuthOptions& options) {
    logInfo(logModule, "Running authentication…");
    const Mxid& mxid = options.authOptionsMxid;
    logDebug(logModule, "MXID: " + show(mxidToText(mxid)));
    const Password password = obtainPassword(mxid, options.authOptionsPassword);
    // A token that the server issues must not be lost to an output that cannot take it.
    const CredentialsSaver save = effects.authCommandOpenOutput(options.authOptionsOutputFile);
    const auth::Credentials credentials = effects.authCommandAuthenticate(mxid, password);
    logDebug(logModule, "Received credentials");
    logDebug(logModule, "Saving credentials to " + show(options.authOptionsOutputFile) + "…");
    save(credentials);
    logInfo(logModule, "Success!");
}

void runAuthCommand(const options::AuthOptions& options) { runAuthCommandWith(realAuthCommandEffects(), options); }

}  // namespace corvane::app
