#include "Corvane/PasswordPrompt.h"

#include "Corvane/Files/Signals.h"
#include "Corvane/InterruptWatch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::array stopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the signal handlers work on. Set before they are installed and, but for what they change
// themselves, not changed while they are; the prompt's own steps hold the signals back meanwhile.
struct PromptState {
    int terminal = -1;
    int promptFd = -1;  // -1: the prompt is not shown
    const char* prompt = nullptr;
    std::size_t promptLength = 0;
    termios saved{};                 // the settings to put back
    volatile sig_atomic_t quiet = 0;  // whether the echo is off by the prompt's doing now
    struct sigaction stopAction {};
    sigset_t handled{};  // the signals whose handlers are installed
    std::array<struct sigaction, NSIG> previous{};
};

PromptState state;

// From here to onStop, what runs in the signal handlers: async-signal-safe calls only.

void writeBytes(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the prompt is a courtesy: the read goes on without it
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Whether the terminal is this process's controlling terminal and another process group has it in
// the foreground (one that is not its controlling terminal has no foreground: ENOTTY).
bool inBackground() {
    const pid_t foreground = ::tcgetpgrp(state.terminal);
    return foreground != -1 && foreground != ::getpgrp();
}

// Turns the echo off and shows the prompt; in the background, leaves the terminal to its
// foreground. -1, with errno set, when the settings cannot be changed.
int turnEchoOff() {
    if (inBackground()) return 0;
    termios quiet = state.saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (::tcsetattr(state.terminal, TCSAFLUSH, &quiet) != 0) return -1;
    state.quiet = 1;
    if (state.promptFd >= 0) writeBytes(state.promptFd, state.prompt, state.promptLength);
    return 0;
}

// Puts back the settings that turnEchoOff changed, when (TCSANOW or TCSAFLUSH) says, and moves
// past the prompt where newLine says so.
void putBack(int when, bool newLine) {
    if (state.quiet == 0) return;
    // TCSAFLUSH drops only what the line discipline holds: keys typed an instant before may still
    // be on their way to it (a pseudo-terminal hands them over later), and would reach the shell.
    // tcflush drops those too; dropping first means none is echoed once the echo is back.
    if (when == TCSAFLUSH) ::tcflush(state.terminal, TCIFLUSH);
    ::tcsetattr(state.terminal, when, &state.saved);
    state.quiet = 0;
    if (newLine && state.promptFd >= 0) writeBytes(state.promptFd, "\n", 1);
}

sigset_t only(int signalNumber) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    return set;
}

// A signal cuts the line short: what was typed of it is dropped, or whatever reads the terminal
// next (the shell) would take part of the password as its own input, and show it. A fault signal,
// sent or real, is taken the same way: a real fault, too, then ends the process at once by the
// default action, with the terminal as it was.
void onTermination(int signalNumber) {
    putBack(TCSAFLUSH, true);
    endBySignal(signalNumber);  // the default action, at once
}

// Stops the process with the terminal as it was, and when it goes on, turns the echo off again: the
// user may have changed the settings at the shell meanwhile, so they are taken anew. Where the
// stop does not happen (a process group that no shell controls), that comes at once.
void onStop(int signalNumber) {
    const int savedErrno = errno;
    putBack(TCSAFLUSH, false);
    endBySignal(signalNumber);  // the default action, at once
    const sigset_t set = only(signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::sigaction(signalNumber, &state.stopAction, nullptr);
    termios now {};
    if (::tcgetattr(state.terminal, &now) == 0) state.saved = now;
    turnEchoOff();
    errno = savedErrno;
}

bool openForWriting(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// The controlling terminal, opened for writing as getpass and readpassphrase open it, where it is
// the terminal read: -1 otherwise. /dev/tty is the kernel's fixed name for it, in a directory only
// root changes, and the descriptor is checked before anything is written to it. Opened without
// waiting, so that a FIFO put there fails or is turned away rather than waited on for a reader;
// the prompt's writes wait as usual.
int controllingTerminalFor(dev_t device) {
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (terminalDevice(fd) == device && ::fcntl(fd, F_SETFL, 0) == 0) return fd;
    ::close(fd);
    return -1;
}

// The terminal open as fd, opened anew for writing through /proc/self/fd (the open file itself,
// not its path walked again), where that is the terminal device: -1 otherwise, as without /proc.
// A terminal that is not the controlling one, named by its path (another window's), is reached so.
int reopenedForWriting(int fd, dev_t device) {
    const int reopened = openRetrying("/proc/self/fd/" + std::to_string(fd), O_WRONLY | O_CLOEXEC);
    if (reopened < 0 || terminalDevice(reopened) == device) return reopened;
    ::close(reopened);
    return -1;
}

// The descriptor through which the prompt reaches the terminal open as terminal, or -1; with
// opened, one opened here, for the caller to close. A terminal read through /dev/tty, or open for
// reading only, is written through another descriptor on it, never through one on another terminal.
struct PromptTarget {
    int fd = -1;
    bool opened = false;
};

PromptTarget promptTarget(int terminal) {
    if (openForWriting(terminal)) return {terminal};
    const std::optional<dev_t> device = terminalDevice(terminal);
    if (!device) return {};
    for (const int fd : {STDERR_FILENO, STDOUT_FILENO})
        if (openForWriting(fd) && terminalDevice(fd) == device) return {fd};
    int opened = controllingTerminalFor(*device);
    if (opened < 0) opened = reopenedForWriting(terminal, *device);
    return {opened, opened >= 0};
}

void giveBackDispositions() {
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
        if (sigismember(&state.handled, signalNumber) == 1)
            ::sigaction(signalNumber, &state.previous[static_cast<std::size_t>(signalNumber)], nullptr);
}

// Holds the signals that the prompt handles back in the calling thread while it lives.
class SignalsHeld {
public:
    explicit SignalsHeld(const sigset_t& signals) { ::pthread_sigmask(SIG_BLOCK, &signals, &previous_); }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

PasswordPrompt::PasswordPrompt(const ReadHandle& handle, std::string prompt) : prompt_(std::move(prompt)) {
    termios settings {};
    if (::tcgetattr(handle.fd(), &settings) != 0) return;  // no terminal
    sigset_t all;
    sigemptyset(&all);
    for (const int signalNumber : terminationSignals) sigaddset(&all, signalNumber);
    for (const int signalNumber : stopSignals) sigaddset(&all, signalNumber);
    for (const int signalNumber : faultSignals) sigaddset(&all, signalNumber);
    const SignalsHeld held(all);
    state.terminal = handle.fd();
    const PromptTarget target = promptTarget(handle.fd());
    if (target.opened) opened_ = target.fd;
    state.promptFd = target.fd;
    state.prompt = prompt_.data();
    state.promptLength = prompt_.size();
    state.saved = settings;
    state.quiet = 0;
    struct sigaction termination {};
    termination.sa_handler = onTermination;
    termination.sa_mask = all;  // no handler cuts another short
    termination.sa_flags = SA_RESTART;
    state.stopAction = termination;
    state.stopAction.sa_handler = onStop;
    sigemptyset(&state.handled);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(&all, signalNumber) != 1) continue;
        struct sigaction& previous = state.previous[static_cast<std::size_t>(signalNumber)];
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        const bool stop = std::ranges::find(stopSignals, signalNumber) != stopSignals.end();
        ::sigaction(signalNumber, stop ? &state.stopAction : &termination, nullptr);
        sigaddset(&state.handled, signalNumber);
    }
    if (turnEchoOff() != 0) {
        const int error = errno;
        giveBackDispositions();
        if (opened_ >= 0) ::close(opened_);
        throwFileError(handle.path(), "tcsetattr", error);
    }
    active_ = true;
}

PasswordPrompt::~PasswordPrompt() {
    if (!active_) return;
    const SignalsHeld held(state.handled);
    putBack(TCSANOW, true);
    giveBackDispositions();
    if (opened_ >= 0) ::close(opened_);
}

}  // namespace corvane
