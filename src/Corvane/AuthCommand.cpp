#include "Corvane/AuthCommand.h"

#include "Corvane/App.h"
#include "Corvane/Files.h"
#include "Corvane/InterruptWatch.h"
#include "Corvane/Log.h"
#include "Corvane/MatrixApi/CurlTransport.h"
#include "Corvane/PasswordPrompt.h"
#include "Corvane/Show.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <variant>

namespace corvane::app {

namespace {

// The credentials output of a run, with the termination signals watched while it lives.
// - A signal that comes (Ctrl-C at a log-in that hangs, say) gives back what the output took
//   (giveBack), then ends the process by that signal. So only SIGKILL leaves an empty file behind.
// - Once the log-in's request has gone out (loggingIn, then requestWentOutElseHold), the last
//   line first says that a session may have been made, once it was (loggedIn), that its
//   credentials could not be written, and once their write has begun, that they may have been
//   written, whole or in part (a pipe may hold every byte before the write returns, a TCP reader
//   before it acknowledges them), each with how to sign it out. A signal that comes during the
//   check keeps the log-in from starting.
//
// - The output is made and written under the lock that the watch takes first, so that a save is
//   never cut short where it would leave its new file behind.
// - Only a write that may wait for its reader (CredentialsOutput::waitsForReader: for ever, or
//   for a TCP reader's acknowledgement), with nothing to give back, is ended by the signal at
//   once, as it would be without the watch.
// - Once the credentials are written whole, the run has succeeded: a signal then ends it with
//   status 0, so that no caller logs in a second time, and one after the watch has gone waits for
//   the exit, which drops it.
class WatchedOutput {
public:
    WatchedOutput(const std::string& path, const StandardInputRole& input) {
        const std::lock_guard lock(mutex_);
        output_.emplace(path, input);
    }
    ~WatchedOutput() {
        const std::lock_guard lock(mutex_);
        output_.reset();
    }
    WatchedOutput(const WatchedOutput&) = delete;
    WatchedOutput& operator=(const WatchedOutput&) = delete;

    void loggingIn(const Mxid& mxid) {
        std::unique_lock lock(mutex_);
        if (watcher_.signalHasCome()) {
            // A signal came during the check, and the watch is to end the run as one in which
            // nothing went out, however late it takes the signal: no log-in may start meanwhile.
            lock.unlock();
            for (;;) ::pause();
        }
        mxid_ = mxid;
        stage_ = Stage::LoggingIn;
    }
    void loggedIn() { stage_ = Stage::LoggedIn; }

    void write(const auth::Credentials& credentials) {
        // Said before the lock is taken, so that the watch finds it while the write holds the lock.
        writeWaitsForReader_ = output_->waitsForReader();
        const std::lock_guard lock(mutex_);
        if (stage_ == Stage::LoggedIn) stage_ = Stage::Writing;
        output_->write(credentials, auth::credentialsWriteBound(), mxid_);
        stage_ = Stage::Written;
        // Done: nor may a signal that comes after the watch has gone end the run by it.
        watcher_.holdWhenGone();
    }

private:
    enum class Stage { Checked, LoggingIn, LoggedIn, Writing, Written };

    // The words of the last line at the stage reached; mxid_ is set from LoggingIn on.
    std::string words() const {
        switch (stage_.load()) {
            // Before the log-in's request has gone out (its connection, its TLS handshake), no
            // session can have been made.
            case Stage::LoggingIn:
                return matrixapi::requestWentOutElseHold() ? ": " + auth::sessionMayHaveBeenMade(*mxid_) : "";
            case Stage::LoggedIn: return ": " + auth::sessionMadeButNotWritten(*mxid_);
            case Stage::Writing: return ": " + auth::sessionMadeAndMayHaveBeenWritten(*mxid_);
            default: return "";
        }
    }

    // Ends the process by the signal, or with status 0 once the credentials are written whole: the
    // write may have finished since the watch found it under way, or the output be going away.
    [[noreturn]] void end(int signalNumber) const {
        if (stage_ == Stage::Written) ::_exit(0);
        endBySignalSaying(signalNumber, words());
    }

    void stop(int signalNumber) noexcept {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock) {
            if (writeWaitsForReader_) end(signalNumber);
            lock.lock();
        }
        if (output_) output_->giveBack();
        end(signalNumber);
    }

    std::mutex mutex_;
    std::optional<auth::CredentialsOutput> output_;
    std::optional<Mxid> mxid_;
    std::atomic<Stage> stage_{Stage::Checked};
    std::atomic<bool> writeWaitsForReader_{false};
    // Last: the watch ends, and stop with it, before what stop uses goes away. Made first all the
    // same, before the output takes anything, as the lock the constructor holds keeps stop waiting.
    SignalWatcher watcher_{[this](int signalNumber) { stop(signalNumber); }};
};

}  // namespace

AuthCommandEffects realAuthCommandEffects() {
    // The log-in tells the output it watches, made just before it, where the run has got to.
    auto watched = std::make_shared<std::weak_ptr<WatchedOutput>>();
    return AuthCommandEffects{
        [watched](const Mxid& mxid, const Password& password) {
            const std::shared_ptr<WatchedOutput> output = watched->lock();
            if (output) output->loggingIn(mxid);
            auth::Credentials credentials = auth::authenticate(mxid, password);
            if (output) output->loggedIn();
            return credentials;
        },
        [watched](const std::string& path, const StandardInputRole& input) -> CredentialsSaver {
            auto output = std::make_shared<WatchedOutput>(path, input);
            *watched = output;
            return [output](const auth::Credentials& credentials) { output->write(credentials); };
        }};
}

Password obtainPassword(const Mxid& mxid, const options::PasswordSource& source, StandardInputRole& input) {
    const std::string quotedMxid = show(mxidToText(mxid));
    if (const auto* given = std::get_if<Password>(&source)) {
        logDebug(logModule, "Password for " + quotedMxid + " was provided as an option argument");
        return *given;
    }
    const std::string& path = std::get<options::SourceFile>(source).path;
    logDebug(logModule, "Reading password for " + quotedMxid + " from " + show(path) + "…");
    ReadHandle file(path);
    input.take(file, "the password file");
    const PasswordPrompt prompt(file, "Password for " + mxidToText(mxid) + ": ");
    return Password{readFirstLine(file)};
}

void runAuthCommandWith(const AuthCommandEffects& effects, const options::AuthOptions& options) {
    logInfo(logModule, "Running authentication…");
    const Mxid& mxid = options.authOptionsMxid;
    logDebug(logModule, "MXID: " + show(mxidToText(mxid)));
    StandardInputRole input;
    const Password password = obtainPassword(mxid, options.authOptionsPassword, input);
    // An output that cannot take the credentials is found before the server issues a token.
    const CredentialsSaver save = effects.authCommandOpenOutput(options.authOptionsOutputFile, input);
    const auth::Credentials credentials = effects.authCommandAuthenticate(mxid, password);
    logDebug(logModule, "Received credentials");
    logDebug(logModule, "Saving credentials to " + show(options.authOptionsOutputFile) + "…");
    save(credentials);
    logInfo(logModule, "Success!");
}

void runAuthCommand(const options::AuthOptions& options) { runAuthCommandWith(realAuthCommandEffects(), options); }

}  // namespace corvane::app
