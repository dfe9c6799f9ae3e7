#pragma once
// Reading a password from a terminal as every tool that asks for one does: a prompt, and the echo
// off while the line is typed, so that the password never shows on the screen, in its scrollback
// or in a recording. A password from anything else (a pipe, a FIFO, a file, a socket) gets no
// prompt and no change.

#include "Corvane/Files.h"

#include <string>

namespace corvane {

// While it lives, the terminal open as handle (if it is one: isatty) has its echo off and shows
// prompt; the caller reads the line through handle meanwhile (readFirstLine, in App.h). Made once
// at a time in a process, where no other thread may take the signals (auth reads its password
// before its signal watch starts): the handlers it installs share one state, and its own steps hold
// the signals back in the calling thread alone.
//
// - Echo off: ECHO and ECHONL cleared, all else (ICANON, so line editing works) kept, set with
//   TCSAFLUSH, so that what was typed before the prompt (and so shown) is dropped. The typed line
//   feed is not shown either: going away writes one in its place.
//
// - The prompt goes to handle's descriptor where it is open for writing (as a shell's terminal
//   is), else to standard error or standard output where that is the same terminal, open for
//   writing, else to the controlling terminal, opened for writing as /dev/tty, where that is the
//   terminal read, else to the terminal read, opened anew for writing through /proc/self/fd (one
//   that is not the controlling terminal, named by its path); else none is shown (no /proc, no
//   right to write), and the echo is turned off all the same. A terminal is known by the one
//   behind it, so /dev/tty, by that path, on standard input or on a descriptor handed over, is the
//   terminal it stands for; another terminal never gets the prompt.
// - Going away (the line read, the end of input, a failure) puts the settings back as they were
//   (TCSANOW, so typed-ahead input stays for whatever reads next) and gives back the signals'
//   dispositions.
//
// - A termination or fault signal (terminationSignals and faultSignals, in Files/Signals.h: a
//   real fault too) that comes meanwhile puts them back too, dropping what was typed of the line,
//   keys still on their way to the line discipline included (tcflush, then TCSAFLUSH: the shell
//   that reads next would show it), and moves to a new line, then ends the process by that
//   signal, as it would have without the prompt.
// - A stop (SIGTSTP, Ctrl-Z, or SIGTTIN, SIGTTOU) puts them back while the process is stopped,
//   dropping what was typed of the line as a termination signal does; when it goes on (SIGCONT,
//   fg), the echo is off again and the prompt shown again, with what was typed before dropped.
// - In the background of its controlling terminal it changes nothing until it is brought to the
//   foreground: the read stops it (SIGTTIN) till then.
// - A signal ignored at the start stays ignored.
//
// Throws FileError (handle's path, "tcsetattr", reason) when the echo cannot be turned off, with
// everything given back: the password is then not read.
class PasswordPrompt {
public:
    PasswordPrompt(const ReadHandle& handle, std::string prompt);
    ~PasswordPrompt();
    PasswordPrompt(const PasswordPrompt&) = delete;
    PasswordPrompt& operator=(const PasswordPrompt&) = delete;

private:
    std::string prompt_;
    bool active_ = false;  // whether handle is a terminal, and the handlers are installed
    int opened_ = -1;      // the terminal opened for the prompt, or -1
};

}  // namespace corvane
