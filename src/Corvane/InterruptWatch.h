#pragma once
// A place where a thread waits until the terminal's interrupt (SIGINT) or a termination request
// (SIGTERM, SIGHUP) arrives or another thread wakes it, for code that must stop its own threads
// before the process ends by the signal.
//
// While an InterruptWatch lives, the three signals are blocked on the thread that made it, and
// so on every thread started from that thread afterwards; such a signal then stays pending until
// the watch takes it, and no thread is ever cut short by it. Once the work is stopping,
// endAtNextInterrupt lets a further SIGINT end the process at once by its default action; once
// the watch has taken a signal, a further SIGTERM or SIGHUP is dropped when it goes away, so that
// the process can end by the first.
//
// A process started with one of them ignored (SIGINT for a background job of a shell without
// job control, SIGHUP under nohup) keeps it ignored: the watch neither blocks nor takes it.

#include <signal.h>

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
    // signal wins when both are there.
    int wait();

    // Wakes the waiting thread; safe from any thread.
    void notify();

    // Unblocks SIGINT on the calling thread (which must be the one that made the watch): from
    // now on an interrupt ends the process by its ordinary action instead of waiting here.
    // SIGTERM and SIGHUP stay held until the watch goes away.
    void endAtNextInterrupt();

private:
    sigset_t previousMask_{};
    int signalFd_ = -1;  // -1 while every one of the signals is ignored
    int wakeFd_ = -1;
    bool signalTaken_ = false;
};

// Ends the process by the signal with its default action, from any thread; gives back only when
// that does not end it.
void endBySignal(int signalNumber);

}  // namespace corvane
