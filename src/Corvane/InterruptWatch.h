#pragma once
// A place where a thread waits until a termination signal (terminationSignals: the terminal's
// interrupt SIGINT and quit SIGQUIT, SIGTERM, SIGHUP, SIGUSR1...) or a fault signal that another
// process sent (faultSignals: kill -ABRT, kill -SEGV...) arrives or another thread wakes it, for
// code that must stop its own threads or clean up before the process ends by the signal.
//
// While an InterruptWatch lives, those signals are blocked on the thread that made it, and so on
// every thread started from that thread afterwards; such a signal then stays pending until the
// watch takes it, and no thread is ever cut short by it. A real fault still ends the process at
// once by its default action (Files/Signals.h). Once the watch has taken a signal, a further one
// is dropped when the watch goes away, so that the process can end by the first.
//
// A process started with one of them ignored (SIGINT for a background job of a shell without
// job control, SIGHUP under nohup) keeps it ignored: the watch neither blocks nor takes it.

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace corvane {

class InterruptWatch {
public:
    // Blocks the signals that are not ignored on the calling thread. Throws std::system_error
    // when the descriptors it waits on cannot be made.
    InterruptWatch();
    // Restores the calling thread's signal mask as it was before. Once wait has given a signal,
    // the watched ones still pending are dropped first, so that the process can end by the one
    // given; otherwise a signal still pending then takes its ordinary action.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Blocks until one of the signals is pending (which it takes) or notify has been called
    // since the last wait that returned 0. Gives the signal's number, or 0 when notified; a
    // signal wins when both are there. A fault signal that the kernel raised (its si_code above
    // 0) ends the process at once by its default action instead.
    int wait();

    // Wakes the waiting thread; safe from any thread.
    void notify();

    // Whether one of the signals has come: pending, or found by wait, which may not have given it
    // yet; safe from any thread whose signal mask holds the signals back. For work that must not
    // start once a signal that is to stop it has come, however late the waiting thread takes it.
    bool signalHasCome() const;

    // Keeps the signals blocked on the thread that made the watch once it goes away, for the rest
    // of the process's life, for work that has succeeded and must not be ended by a signal
    // between the watch and the exit: a signal then stays pending, and the exit drops it. Call
    // it on that thread.
    void holdWhenGone();

private:
    sigset_t previousMask_{};
    int signalFd_ = -1;  // -1 while every one of the signals is ignored
    int wakeFd_ = -1;
    bool signalTaken_ = false;
    sigset_t watched_{};
    std::atomic<bool> signalFound_{false};  // set before the signal is taken from signalFd_
};

// A watch of the termination signals on a thread of its own, for a one-shot command that must say
// something or clean up before a signal ends it. Made on the thread that runs the command, before
// it starts any other thread, so that the signals reach only the watch.
// - The first signal that comes is handed to onSignal, on the watch's thread, while the command's
//   own thread runs on. It must not throw. It ends the process (endBySignal), or returns and so
//   drops the signal: later ones then stay pending, and are dropped when the watch goes away.
// - The destructor wakes the watch's thread and joins it (waiting for an onSignal under way), then
//   restores the signal mask as InterruptWatch does.
// - Where the watch cannot be waited on (a failed poll), a signal acts once it goes away, as
//   without a watch.
class SignalWatcher {
public:
    // Throws std::system_error as InterruptWatch does.
    explicit SignalWatcher(std::function<void(int signalNumber)> onSignal);
    ~SignalWatcher();
    // InterruptWatch::holdWhenGone and InterruptWatch::signalHasCome.
    void holdWhenGone() { watch_.holdWhenGone(); }
    bool signalHasCome() const { return watch_.signalHasCome(); }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    InterruptWatch watch_;  // first: the signals wait from before anything else is made
    std::function<void(int)> onSignal_;
    std::thread thread_;
};

// Ends the process by the signal with its default action, from any thread; gives back only when
// that does not end it.
void endBySignal(int signalNumber);

}  // namespace corvane
