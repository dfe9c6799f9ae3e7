#include "Corvane/Bot.h"

#include <stdexcept>
#include <string>

namespace corvane::bot {

Seconds requestHandlerTimeout(EventsTimeout timeout) {
    // With t = 2q + r (r of t's sign), t × 3/2 = (3q + r) + r/2: whole when r is 0, otherwise
    // halfway between 3q + r and 3q + 2r, of which the even one is taken.
    const std::int64_t t = timeout.unEventsTimeout.unSeconds;
    const std::int64_t q = t / 2;
    const std::int64_t r = t % 2;
    std::int64_t result = 0;
    bool overflow = __builtin_mul_overflow(q, 3, &result);
    overflow = overflow || __builtin_add_overflow(result, r, &result);
    if (!overflow && r != 0 && result % 2 != 0) overflow = __builtin_add_overflow(result, r, &result);
    if (overflow)
        throw std::overflow_error("The client time-out for " + std::to_string(t) +
                                  " seconds (× 3/2) does not fit in 64 bits");
    return Seconds{result};
}

}  // namespace corvane::bot
