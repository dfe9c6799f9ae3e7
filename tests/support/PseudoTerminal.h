#pragma once
// A terminal at a path, for tests of what opens a path that may lead to one: a process that leads
// a session without a controlling terminal (a daemon under setsid or a service manager) takes the
// first terminal it opens without O_NOCTTY as its own, and then waits for whoever types there and
// ends when it closes.

#include <string>

namespace corvane::testing {

// A pseudo-terminal pair whose slave has a line ("x\n") and then end-of-file characters waiting
// to be read, so that each read of its path gets the line or an end of file and never waits. This
// process holds both ends open (the slave with O_NOCTTY) until the object goes away (the master
// until closeMaster), and takes neither as its controlling terminal.
class PseudoTerminal {
public:
    // Throws std::runtime_error when no pseudo-terminal can be made.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave's path ("/dev/pts/N").
    const std::string& path() const { return path_; }
    // The slave as this process holds it, open for reading and writing.
    int slave() const { return slave_; }

    // Closes the master, as a terminal window that is shut or an ssh session that drops does: the
    // slave hangs up, and a write to a descriptor still open on it fails (EIO). Its path names
    // nothing from then on.
    void closeMaster();

private:
    void closeBoth();

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// For a child: makes it lead a session of its own, without a controlling terminal. False when that
// is refused.
bool leadSessionWithoutTerminal();

// Whether the calling process has a controlling terminal (opening /dev/tty fails with ENXIO when
// it has none). Throws std::runtime_error when that cannot be told.
bool hasControllingTerminal();

}  // namespace corvane::testing
