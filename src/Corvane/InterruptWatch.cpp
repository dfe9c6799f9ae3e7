#include "Corvane/InterruptWatch.h"

#include "Corvane/Files/Signals.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

bool ignored(int signalNumber) {
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The termination and fault signals, the ones a file save holds back, each unless the process
// ignores it: blocking an ignored signal would keep it pending for the watch, so that a signal the
// process was told to ignore would stop it after all.
sigset_t watchedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : terminationSignals)
        if (!ignored(signalNumber)) sigaddset(&set, signalNumber);
    for (int signalNumber : faultSignals)
        if (!ignored(signalNumber)) sigaddset(&set, signalNumber);
    return set;
}

bool isFaultSignal(int signalNumber) {
    for (int fault : faultSignals)
        if (fault == signalNumber) return true;
    return false;
}

// Whether a signal's origin (its si_code) is the kernel, rather than a process that sent it (kill,
// tgkill, sigqueue: si_code 0 or less).
bool raisedByKernel(std::int32_t signalCode) { return signalCode > 0; }

[[noreturn]] void throwSystemError(int error, const char* call) {
    throw std::system_error(error, std::generic_category(), call);
}

// Reads one record of the non-blocking descriptor; false when there is none.
template <class Record>
bool readRecord(int fd, Record& record) {
    for (;;) {
        ssize_t n = ::read(fd, &record, sizeof record);
        if (n == static_cast<ssize_t>(sizeof record)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    const sigset_t set = watchedSet();
    watched_ = set;
    const bool watched = !sigisemptyset(&set);
    if (int error = pthread_sigmask(SIG_BLOCK, &set, &previousMask_); error != 0) {
        throwSystemError(error, "pthread_sigmask");
    }
    if (watched) signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if ((watched && signalFd_ < 0) || wakeFd_ < 0) {
        int error = errno;
        if (signalFd_ >= 0) ::close(signalFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        throwSystemError(error, wakeFd_ < 0 ? "eventfd" : "signalfd");
    }
}

InterruptWatch::~InterruptWatch() {
    if (signalFd_ >= 0) {
        // The process is to end by the signal taken: one that came later, still pending, would
        // otherwise act first once the mask is restored.
        signalfd_siginfo later;
        if (signalTaken_)
            while (readRecord(signalFd_, later)) {
            }
        ::close(signalFd_);
    }
    ::close(wakeFd_);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

int InterruptWatch::wait() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};  // poll passes over a -1
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throwSystemError(errno, "poll");
        }
        signalfd_siginfo info;
        // Said before the read, which takes the signal from those pending: signalHasCome looks at
        // both, in the other order.
        if ((fds[0].revents & POLLIN) != 0) signalFound_ = true;
        if (signalFd_ >= 0 && readRecord(signalFd_, info)) {
            const int signalNumber = static_cast<int>(info.ssi_signo);
            // A fault the kernel told of without forcing it (a memory error that a page's user may
            // act on later): no clean-up may outlive one.
            if (isFaultSignal(signalNumber) && raisedByKernel(info.ssi_code)) endBySignal(signalNumber);
            signalTaken_ = true;
            return signalNumber;
        }
        std::uint64_t count;
        if (readRecord(wakeFd_, count)) return 0;
    }
}

bool InterruptWatch::signalHasCome() const {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigandset(&pending, &pending, &watched_) == 0 && !sigisemptyset(&pending))
        return true;
    return signalFound_;
}

void InterruptWatch::notify() {
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void InterruptWatch::holdWhenGone() {
    const sigset_t set = watchedSet();
    sigorset(&previousMask_, &previousMask_, &set);
}

SignalWatcher::SignalWatcher(std::function<void(int signalNumber)> onSignal)
    : onSignal_(std::move(onSignal)), thread_([this] {
          int signalNumber = 0;
          try {
              signalNumber = watch_.wait();
          } catch (const std::system_error&) {
              return;
          }
          if (signalNumber != 0) onSignal_(signalNumber);
      }) {}

SignalWatcher::~SignalWatcher() {
    watch_.notify();
    thread_.join();
}

void endBySignal(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signalNumber);
}

}  // namespace corvane
