/*
 * A per-thread signal mask does the holding back, and one process-wide shared lock lets a thread
 * wait for all the holders.
 */
#include "Corvane/Files/Signals.h"

#include <pthread.h>

#include <shared_mutex>

namespace corvane {

namespace {

// Held shared by each thread that holds the signals back, and for good by awaitHeldSteps.
std::shared_mutex& heldSteps() {
    static std::shared_mutex steps;
    return steps;
}

}  // namespace

std::vector<int> terminationSignalList() {
    std::vector<int> list = {SIGINT, SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                             SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU};
    // The C library keeps the first real-time signals for itself, so the range is read at run
    // time.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) list.push_back(signalNumber);
    return list;
}

TerminationSignalsHeld::TerminationSignalsHeld() {
    // Taken before the mask changes, so that a thread stopped here by awaitHeldSteps can still be
    // ended by a signal.
    heldSteps().lock_shared();
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : terminationSignals) sigaddset(&held, signalNumber);
    for (int signalNumber : faultSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
    // A pending signal may act here, with the lock still held; one blocked before the constructor
    // ran stays blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    heldSteps().unlock_shared();
}

// Never unlocked; a caller holding the signals back itself would wait on its own shared lock.
void awaitHeldSteps() { heldSteps().lock(); }

}  // namespace corvane
