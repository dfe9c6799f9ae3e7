#include "Corvane/AuthCommand.h"

#include "Corvane/App.h"
#include "Corvane/Files.h"
#include "Corvane/InterruptWatch.h"
#include "Corvane/Log.h"
#include "Corvane/PasswordPrompt.h"
#include "Corvane/Show.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

namespace corvane::app {

namespace {

// The credentials output of a run, with the termination signals watched while it lives.
// - A signal that comes (Ctrl-C at a log-in that hangs, say) gives back what the output took
//   (giveBack), then ends the process by that signal.
// - So only SIGKILL leaves an empty file behind.
// - The output is made and written under the lock that the watch takes first, so that a save is
//   never cut short where it would leave its new file behind.
// - Only a write that may wait for its reader (CredentialsOutput::waitsForReader: for ever, or
//   for a TCP reader's acknowledgement), with nothing to give back, is ended by the signal at
//   once, as it would be without the watch.
class WatchedOutput {
public:
    explicit WatchedOutput(const std::string& path) {
        try {
            const std::lock_guard lock(mutex_);
            output_.emplace(path);
        } catch (...) {
            stopWatching();
            throw;
        }
    }
    ~WatchedOutput() {
        {
            const std::lock_guard lock(mutex_);
            output_.reset();
        }
        stopWatching();
    }
    WatchedOutput(const WatchedOutput&) = delete;
    WatchedOutput& operator=(const WatchedOutput&) = delete;

    void write(const auth::Credentials& credentials) {
        // Said before the lock is taken, so that the watch finds it while the write holds the lock.
        writeWaitsForReader_ = output_->waitsForReader();
        const std::lock_guard lock(mutex_);
        output_->write(credentials);
    }

private:
    void watch() noexcept {
        int signalNumber = 0;
        try {
            signalNumber = watch_.wait();
        } catch (const std::system_error&) {
            return;  // no watch: a signal then acts when the output goes away, as without one
        }
        if (signalNumber == 0) return;
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock) {
            if (writeWaitsForReader_) endBySignal(signalNumber);
            lock.lock();
        }
        if (output_) output_->giveBack();
        endBySignal(signalNumber);
    }

    void stopWatching() {
        watch_.notify();
        if (watcher_.joinable()) watcher_.join();
    }

    InterruptWatch watch_;  // first: the signals wait from before the output takes anything
    std::mutex mutex_;
    std::optional<auth::CredentialsOutput> output_;
    std::atomic<bool> writeWaitsForReader_{false};
    std::thread watcher_{[this] { watch(); }};
};

}  // namespace

AuthCommandEffects realAuthCommandEffects() {
    return AuthCommandEffects{
        [](const Mxid& mxid, const Password& password) { return auth::authenticate(mxid, password); },
        [](const std::string& path) -> CredentialsSaver {
            auto output = std::make_shared<WatchedOutput>(path);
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
    const PasswordPrompt prompt(file, "Password for " + mxidToText(mxid) + ": ");
    return Password{readFirstLine(file)};
}

void runAuthCommandWith(const AuthCommandEffects& effects, const options::AuthOptions& options) {
    logInfo(logModule, "Running authentication…");
    const Mxid& mxid = options.authOptionsMxid;
    logDebug(logModule, "MXID: " + show(mxidToText(mxid)));
    const Password password = obtainPassword(mxid, options.authOptionsPassword);
    // An output that cannot take the credentials is found before the server issues a token.
    const CredentialsSaver save = effects.authCommandOpenOutput(options.authOptionsOutputFile);
    const auth::Credentials credentials = effects.authCommandAuthenticate(mxid, password);
    logDebug(logModule, "Received credentials");
    logDebug(logModule, "Saving credentials to " + show(options.authOptionsOutputFile) + "…");
    save(credentials);
    logInfo(logModule, "Success!");
}

void runAuthCommand(const options::AuthOptions& options) { runAuthCommandWith(realAuthCommandEffects(), options); }

}  // namespace corvane::app
