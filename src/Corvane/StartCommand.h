#pragma once
// The `start` command: report the daemon's settings, read its credentials and its bot
// configuration, build its environment and hand over to the bot daemon, which runs until an
// error (or the interrupt) ends it. runStartCommand (declared in App.h) runs it with the real
// daemon; the pieces below let tests run the same flow without one.

#include "Corvane/Options.h"

namespace corvane::app {

// The settings report, from the options alone and before any file is read: the retry limit,
// the retry interval and the events time-out at debug level, then either the event token file
// (debug) or the warning that there is none.
void logStartSettings(const options::StartOptions& options);

}  // namespace corvane::app
