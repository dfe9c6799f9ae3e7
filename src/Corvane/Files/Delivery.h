#pragma once
// Delivering a command's output to its reader: the checks before an effect that must not be
// repeated (an output that no one reads, a socket whose delivery nothing tells), the write of a
// result within a bound, and the wait until a TCP reader has acknowledged it.

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {

struct WriteProgress;

// How long a write of a command's result may take, from when it started: its length, as the
// failure words it, and the moment it ends.
struct WriteBound {
    std::chrono::milliseconds length;
    std::chrono::steady_clock::time_point deadline;
};

// A bound of that length from now.
WriteBound writeBoundFromNow(std::chrono::milliseconds length);

// writeAll for a result that a reader may never take: into a socket, waits for room no longer than
// the bound, without changing the descriptor's file status flags, which its other holders share
// (send(2) with MSG_DONTWAIT and MSG_NOSIGNAL, then poll(2) for POLLOUT with the time left).
// - Past the deadline: FileError (name, "write", "the reader took no more bytes within <bound>", 0),
//   the bound as "45 seconds" or "250 milliseconds".
// - Anything else than a socket is written by writeAll, as long as that takes.
// - progress counts what went out, also when it throws (WriteProgress, in Files.h).
// Throws FileError (name, "write", reason) on any other failure.
void writeAllWithin(int fd, std::string_view bytes, const std::string& name, const WriteBound& bound,
                    WriteProgress& progress);

// Whether a failed write's errno says that its reader has gone (EPIPE, a broken pipe, and
// ECONNRESET, a TCP reader that left by a reset), which ends a message command that has sent
// its result with status 0.
bool isReaderGone(int errorNumber);

// For a write that must be known to have arrived (the credentials of a log-in): where fd is a TCP
// connection (a stream socket of IPv4 or IPv6), waits until its peer has acknowledged every byte
// written to it, until the bound's deadline, looking again every few milliseconds and at once when
// the connection fails.
// - A peer that has closed answers the bytes with a reset, which the write never sees: the write
//   only put them in the local send buffer. A reader that reads, and one that only shut its
//   writing, acknowledge them.
// - Anything else returns at once: a pipe, a FIFO or a Unix socket takes the bytes into its
//   reader's own buffer or fails the write; any other socket (a raw one of protocol TCP
//   included) is requireKnownDelivery's to refuse first.
//
// Throws:
// - FileError (name, "write", reason) for a connection that failed, as its pending error has it:
//   "Broken pipe" for a peer that had closed, "Connection reset by peer"; "Broken pipe" too for
//   one that hung up with bytes unacknowledged and no error pending;
// - FileError (name, "write", "the reader did not acknowledge every byte within <bound>", 0), the
//   bound as "30 seconds" or "250 milliseconds";
// - FileError (name, "ioctl", reason) when the count of unacknowledged bytes cannot be had.
void waitUntilAcknowledged(int fd, const WriteBound& bound, const std::string& name);

// For a write that must be known to have arrived: throws FileError (name, "write", "<kind> is
// refused, as nothing tells whether what is written to it arrives: give a file, a pipe, a
// terminal, a Unix socket or a plain TCP connection", 0) when fd is a socket whose delivery
// neither the write nor waitUntilAcknowledged can tell.
// - A Unix socket of any type passes, and so does a plain TCP connection (a stream socket of IPv4
//   or IPv6 and protocol TCP); anything that is no socket passes.
// - Any other is named by its family: "a packet socket", "a netlink socket", "a vsock socket";
// - else, for IPv4 and IPv6, by its type: "a raw socket", whatever its protocol (TCP, UDP);
// - else by its protocol: "a UDP socket", "a UDP-Lite socket", "a multipath TCP socket", "an SCTP
//   socket";
// - else "a socket of this kind".
void requireKnownDelivery(int fd, const std::string& name);

// For a command whose output must reach a reader (the result of an effect that must not be
// repeated, or the credentials of a log-in). Throws, with errno 0:
// - FileError (name, "write", "no one reads it (a pipe whose reading end is closed, a socket whose
//   peer has closed or that has none, or a terminal that has hung up)") when fd is:
//   - the writing end of a pipe or FIFO whose reading end is already closed;
//   - a socket whose peer has closed, or one connected to no peer at all (a datagram socket never
//     connected, a stream socket never connected, a packet or XDP socket, which never has one);
//   - a character device that reports a hang-up (poll's POLLHUP): a terminal whose other side has
//     gone, such as a pseudo-terminal whose master has closed;
//
// - for a stream socket that can carry nothing more, as a send of no bytes finds it (EPIPE), which
//   sends nothing:
//   - FileError (name, "write", "the socket can carry nothing more to its reader, as its writing
//     or its peer's reading was shut") for a Unix stream socket: its own shutdown(2) of writing
//     and its peer's of reading leave it in the same state, which tells neither from the other;
//   - FileError (name, "write", "the socket is shut for writing, so nothing written to it can
//     reach its reader") for any other (TCP), whose own writing was shut (SHUT_WR).
//
// The errno 0 keeps it a failure (status 1): only a reader that leaves after the effect ends a
// message command with status 0. Anything else passes (a terminal in use, /dev/null); a reader that
// leaves later still shows only when written, and so does a Unix datagram or seqpacket socket shut
// for writing or whose peer shut its reading, which no send tells without sending a message.
void requireReader(int fd, const std::string& name);
// The same for standard output, named FileError::standardOutput.
void requireStdoutReader();

}  // namespace corvane
