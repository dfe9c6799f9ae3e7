#pragma once
// A place where a thread waits until the terminal's interrupt (SIGINT) arrives or another
// thread wakes it, for code that must stop its own threads before the process ends by the
// signal.
//
// While an InterruptWatch lives, SIGINT is blocked on the thread that made it, and so on every
// thread started from that thread afterwards; an interrupt then stays pending until the watch
// takes it. Once the work is stopping, endAtNextInterrupt lets a further SIGINT end the process
// at once by its default action.
//
// A process started with SIGINT ignored (a background job of a shell without job control) keeps
// it ignored: the watch then neither blocks nor takes it, and only notify wakes it.

#include <signal.h>

namespace corvane {

class InterruptWatch {
public:
    // Blocks SIGINT on the calling thread, unless it is ignored. Throws std::system_error when
    // the descriptors it waits on cannot be made.
    InterruptWatch();
    // Restores the calling thread's signal mask as it was before; a SIGINT still pending then
    // takes its ordinary action.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    enum class Woken { Interrupt, Notified };

    // Blocks until an interrupt is pending (which it takes) or notify has been called since the
    // last wait that returned Notified. An interrupt wins when both are there.
    Woken wait();

    // Wakes the waiting thread; safe from any thread.
    void notify();

    // Unblocks SIGINT on the calling thread (which must be the one that made the watch): from
    // now on an interrupt ends the process by its ordinary action instead of waiting here.
    void endAtNextInterrupt();

private:
    sigset_t previousMask_{};
    int signalFd_ = -1;  // -1 while SIGINT is ignored
    int wakeFd_ = -1;
};

}  // namespace corvane
