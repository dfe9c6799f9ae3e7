#pragma once
// A pseudo-terminal that a test types at and whose screen it reads, for what a program shows and
// hides at a terminal (a password prompt): the test holds the master, a child gets the slave.

#include <chrono>
#include <string>
#include <string_view>

namespace corvane::testing {

class TypedTerminal {
public:
    // With nothing typed yet, and the line discipline's defaults (canonical input, echo on). This
    // process holds both ends open (the slave with O_NOCTTY, close-on-exec) until the object goes
    // away, and takes neither as its controlling terminal. Throws std::runtime_error when no
    // pseudo-terminal can be made.
    TypedTerminal();
    ~TypedTerminal();
    TypedTerminal(const TypedTerminal&) = delete;
    TypedTerminal& operator=(const TypedTerminal&) = delete;

    // The slave's path ("/dev/pts/N").
    const std::string& path() const { return path_; }
    // The slave as this process holds it, open for reading and writing.
    int slave() const { return slave_; }

    // Types keys, as a user at the keyboard ("\x04" is Ctrl-D). Throws std::runtime_error when the
    // master does not take them.
    void type(std::string_view keys) const;

    // Everything the terminal has shown so far (what was written to the slave, and what it echoed),
    // without waiting for more.
    std::string screen();

    // Reads what the terminal shows until text has been shown count times in all, or the bound has
    // passed: whether it was.
    bool waitUntilShown(std::string_view text, int count = 1,
                        std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Types a line feed and reads, through the slave, the line that whatever reads the terminal
    // next gets (a shell, once the program at it has ended): what was typed and left unread,
    // without the line feed. For a terminal with canonical input. Throws std::runtime_error when
    // no line comes within ten seconds.
    std::string nextLineRead() const;

    // Whether the terminal echoes what is typed now (ECHO). Throws std::runtime_error when its
    // settings cannot be had.
    bool echoes() const;

private:
    // Takes what the master holds into screen_, waiting for it at most timeout milliseconds.
    void readMaster(int timeout);

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string screen_;
};

}  // namespace corvane::testing
