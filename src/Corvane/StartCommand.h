#pragma once
// The `start` command: report the daemon's settings, read its credentials and its bot
// configuration, build its environment and hand over to the bot daemon, which runs until an
// error (or the interrupt) ends it. runStartCommand (declared in App.h) runs it with the real
// daemon; the pieces below let tests run the same flow without one.

#include "Corvane/Bot/BotConfig.h"
#include "Corvane/BotEnv.h"
#include "Corvane/Files.h"
#include "Corvane/Options.h"

#include <functional>
#include <optional>
#include <string>

namespace corvane::app {

// The settings report, from the options alone and before any file is read: the retry limit,
// the retry interval and the events time-out at debug level, then either the event token file
// (debug) or the warning that there is none.
void logStartSettings(const options::StartOptions& options);

// Logs "Reading and parsing bot configuration from " + the quoted path + " file…" at debug
// level, then reads the whole file and decodes it as exactly one JSON value (white space around
// it allowed) holding the configuration. Before decoding, it logs the warning "Unknown key in the
// bot configuration, ignored: " + the path, for each path of bot::unknownBotConfigKeys. Throws
// FileError when the file cannot be read, also where it is standard input and that serves another
// role already (input: StandardInputRole::take, as "the bot configuration"), and a UserError with
// the decoder's message when its content is empty, not one JSON value, or not a configuration.
bot::BotConfig readBotConfigFile(const std::string& path, StandardInputRole& input);

// The bot daemon as the flow calls it: the event token file, the events time-out and the
// configuration, with the environment. It does not return normally.
using BotRunner = std::function<void(const std::optional<std::string>& eventTokenFile, EventsTimeout eventsTimeout,
                                     const bot::BotConfig& config, const BotEnv& env)>;

// Runs the whole `start` flow with the given daemon, in this order:
// - the limit of one malloc arena for the process (mallopt M_ARENA_MAX 1), so that every thread
//   started from here on shares the main arena;
// - a fixed bound of 1 MiB above which blocks are mapped on their own (M_MMAP_THRESHOLD);
// - the opening line "Initializing the bot…";
// - the settings report;
// - the credentials, then the "MXID: " line;
// - the configuration;
// - the check of the event token file when one is given (bot::checkEventTokenFile), without a
//   line of its own: its failure names the file;
// - a new jobs queue, then "Listening to events…";
// - the daemon, with the BotEnv of the credentials, the retry options and the queue.
// Every failure passes on unchanged. A failure stops the flow before the next file is opened.
void runStartCommandWith(const BotRunner& runBot, const options::StartOptions& options);

}  // namespace corvane::app
