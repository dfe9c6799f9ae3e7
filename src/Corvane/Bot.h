#pragma once
// The bot daemon's start-up and the supervision of its two threads.
//
// The daemon runs two loops side by side, the jobs consumer and the events listener, each on a
// thread of its own, while the calling thread only waits. Neither loop is meant to end: the
// first one that does (with an error, or by returning) is logged, the other one is cancelled
// through its stop token and joined, and the first error leaves the daemon unchanged. Nothing is
// restarted, and no thread outlives the call.

#include <functional>
#include <stop_token>
#include <string_view>

namespace corvane::bot {

inline constexpr std::string_view logModule = "Corvane.Bot";

// The body of one daemon thread. It loops until it fails and is not meant to return. Every wait
// in it must end with corvane::Cancelled once stop is requested on the token; the token is also
// the thread's matrixapi::currentStopToken, so homeserver requests watch it unasked.
using BotThreadBody = std::function<void(std::stop_token stop)>;

// Runs the two bodies on two new threads and waits. When a body ends, its thread logs at error
// level "The thread has failed with: " + the error's text: a body that returned normally fails
// with the UserError "Thread ThreadId N has unexpectedly finished" (N as in that thread's log
// lines), or with Cancelled when stop had been requested. The other thread is then cancelled
// (its line reads "The thread has failed with: AsyncCancelled") and joined, and the first error
// is thrown again, the very same exception object. The failure lines come in the order in which
// the errors are recorded, so the first line is always that of the error thrown.
//
// SIGINT is held back while the threads run: an interrupt cancels both threads, waits for them
// and throws corvane::Interrupted. From the first end or interrupt on, a further SIGINT ends the
// process at once. Throws std::system_error when a thread cannot be started (any thread already
// started is cancelled and joined first).
[[noreturn]] void runBotThreads(const BotThreadBody& jobsQueueHandler, const BotThreadBody& eventsListener);

}  // namespace corvane::bot
