/*
 * Sets up a terminal pair with input already queued, and lets a process leave or probe its
 * controlling terminal. The master must be unlocked before the slave opens by path; what is then
 * written to the master is what the slave's readers get.
 */
#include "support/PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace corvane::testing {

PseudoTerminal::PseudoTerminal() {
    // A constructor that throws runs no destructor, so the ends opened so far are closed here.
    const auto fail = [this](const std::string& what) {
        closeBoth();
        throw std::runtime_error(what);
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("cannot make a pseudo-terminal");
    char name[64];
    if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname failed");
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) fail("cannot open " + path_);
    // Canonical input: the line, then an end of file for each read that comes after it (^D at
    // the start of a line gives a read of nothing).
    constexpr std::string_view input = "x\n\x04\x04\x04\x04\x04\x04\x04\x04";
    if (::write(master_, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        fail("cannot write to the pseudo-terminal");
}

PseudoTerminal::~PseudoTerminal() { closeBoth(); }

void PseudoTerminal::closeMaster() {
    // Leaving -1 behind keeps a second call, or the destructor, from closing a reused descriptor
    // number.
    if (master_ >= 0) ::close(std::exchange(master_, -1));
}

void PseudoTerminal::closeBoth() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

// setsid refuses a process group leader, so call this in a freshly forked child.
bool leadSessionWithoutTerminal() { return ::setsid() != -1; }

bool hasControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Other errors, such as EMFILE, tell nothing about the terminal.
    if (errno == ENXIO) return false;
    throw std::runtime_error("cannot open /dev/tty");
}

}  // namespace corvane::testing
