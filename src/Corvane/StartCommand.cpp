#include "Corvane/StartCommand.h"

#include "Corvane/App.h"
#include "Corvane/Bot.h"
#include "Corvane/Bot/EventsListener/EventTokenFile.h"
#include "Corvane/Files.h"
#include "Corvane/Json/Value.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <malloc.h>
#include <string>

namespace corvane::app {

void logStartSettings(const options::StartOptions& options) {
    logDebug(logModule, "Failed Matrix API call retry limit: " +
                            std::to_string(options.startOptionsRetryLimit.unRetryLimit) +
                            " (amount of retries before bot fails completely)");
    logDebug(logModule, "Failed Matrix API call retry interval: " +
                            formatMicroseconds(options.startOptionsRetryDelay.unRetryDelay));
    logDebug(logModule, "Matrix events listening timeout: " +
                            std::to_string(options.startOptionsEventsTimeout.unEventsTimeout.unSeconds) + " second(s)");
    if (const auto& tokenFile = options.startOptionsEventTokenFile) {
        logDebug(logModule, [&] {
            return "Event token file where to read from and save to last event token that is used "
                   "as a starting point to get next events from: " +
                   show(*tokenFile);
        });
    } else {
        logWarn(logModule, "There’s no event token file provided, will start listening from next following events");
    }
}

bot::BotConfig readBotConfigFile(const std::string& path, StandardInputRole& input) {
    logDebug(logModule, [&] { return "Reading and parsing bot configuration from " + show(path) + " file…"; });
    ReadHandle handle(path);
    input.take(handle, "the bot configuration");
    const std::string bytes = readTextWithin(handle, textFileByteLimit);
    return failOnDecodeError([&] {
        const json::Value value = json::parse(bytes);
        // Before decoding, so that a misspelt required key shows beside the failure it causes.
        for (const std::string& keyPath : bot::unknownBotConfigKeys(value))
            logWarn(logModule, "Unknown key in the bot configuration, ignored: " + keyPath);
        return bot::parseBotConfig(value);
    });
}

void runStartCommandWith(const BotRunner& runBot, const options::StartOptions& options) {
    // glibc gives each new thread a malloc arena of its own, which keeps its own freed memory.
    // The daemon's threads (and libcurl's resolver thread) mostly wait on the network and gain
    // nothing from that but resident memory, so they share the main one. Only threads started
    // after this call do, hence before anything else.
    mallopt(M_ARENA_MAX, 1);
    // Blocks of 1 MiB or more get pages of their own, given back when freed. Left to itself glibc
    // raises this bound to the largest block freed so far (up to 32 MiB), after which the texts of
    // a large event (answer, reply, request body) come from the heap, whose freed pages stay: the
    // peak then sums what was only ever held one after the other.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    logInfo(logModule, "Initializing the bot…");
    logStartSettings(options);
    // Standard input serves one of the files at most, so that neither reads the other's bytes.
    StandardInputRole input;
    auth::Credentials credentials = readCredentialsFile(options.startOptionsCredentialsFile, input);
    logDebug(logModule, [&] {
        return "MXID: " + show(mxidToText(Mxid{credentials.credentialsUsername, credentials.credentialsHomeServer}));
    });
    const bot::BotConfig config = readBotConfigFile(options.startOptionsBotConfigFile, input);
    if (const auto& tokenFile = options.startOptionsEventTokenFile) bot::checkEventTokenFile(*tokenFile);
    bot::jobs::BotJobsQueue queue = bot::jobs::newBotJobsQueue();
    logInfo(logModule, "Listening to events…");
    const BotEnv env{std::move(credentials), options.startOptionsRetryLimit, options.startOptionsRetryDelay,
                     std::move(queue)};
    runBot(options.startOptionsEventTokenFile, options.startOptionsEventsTimeout, config, env);
}

void runStartCommand(const options::StartOptions& options) {
    runStartCommandWith(
        [](const std::optional<std::string>& eventTokenFile, EventsTimeout eventsTimeout, const bot::BotConfig& config,
           const BotEnv& env) { bot::runBot(env, eventTokenFile, eventsTimeout, config); },
        options);
}

}  // namespace corvane::app
