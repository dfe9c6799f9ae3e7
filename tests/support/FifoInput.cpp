/*
 * Makes a FIFO that already holds its content: the constructor creates it, opens both ends, writes
 * everything and may close the writing end, and the destructor closes what is still open.
 */
#include "support/FifoInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::testing {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

FifoInput::FifoInput(const std::string& content, FifoWriter writer) {
    const std::string path = (dir_ / "fifo").string();
    if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo");
    // Without O_NONBLOCK the open would wait for the writer, which is opened after it.
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader_ < 0) fail("open the FIFO for reading");
    writer_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer_ < 0) fail("open the FIFO for writing");
    if (::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK) != 0) fail("fcntl");
    // Nobody reads during the constructor, so a write beyond the pipe's capacity would block for
    // ever; 10 bytes ask for 4096, 100000 bytes for 100000.
    const int size = static_cast<int>(std::max<std::size_t>(content.size(), 4096));
    if (::fcntl(writer_, F_SETPIPE_SZ, size) < 0) fail("F_SETPIPE_SZ");
    if (::write(writer_, content.data(), content.size()) != static_cast<ssize_t>(content.size())) fail("write");
    if (writer == FifoWriter::Gone) {
        ::close(writer_);
        // Tells the destructor that this end is closed already.
        writer_ = -1;
    }
}

FifoInput::~FifoInput() {
    ::close(reader_);
    if (writer_ >= 0) ::close(writer_);
}

}  // namespace corvane::testing
