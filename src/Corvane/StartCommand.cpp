#include "Corvane/StartCommand.h"

#include "Corvane/App.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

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

}  // namespace corvane::app
