#pragma once
// The credentials of the bot account and their file, the bearer authorisation of Matrix API
// requests, and the password log-in that produces the credentials.

#include "Corvane/Files/Replace.h"
#include "Corvane/Files/Resolve.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi/Client.h"
#include "Corvane/MatrixApi/Login.h"
#include "Corvane/SharedTypes.h"

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {
struct WriteProgress;
}

namespace corvane::auth {

// ---------------------------------------------------------------------------------------------
// Credentials

struct Credentials {
    Username credentialsUsername;
    HomeServer credentialsHomeServer;
    AccessToken credentialsAccessToken;
    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The credentials of an environment, reached through getCredentials (found by argument-dependent
// lookup). Credentials are their own environment for the one-shot commands.
inline const Credentials& getCredentials(const Credentials& credentials) { return credentials; }

template <class Env>
concept HasCredentials = requires(const Env& env) {
    { getCredentials(env) } -> std::convertible_to<const Credentials&>;
};

// {"access_token": ..., "home_server": ..., "username": ...}; never fails.
json::Value credentialsToJson(const Credentials& credentials);
json::Value toJson(const Credentials& credentials);
// The compact text of credentialsToJson, with DEL and the C1 controls escaped too
// (json::StringEscaping::Terminal), since a path may lead to a terminal: the exact bytes of the
// credentials file.
std::string credentialsToEncoding(const Credentials& credentials);
// Reads "username", "home_server", "access_token" in this order; throws json::JsonDecodeError.
Credentials parseCredentials(const json::Value& value);

// "Credentials {credentialsUsername = ..., credentialsHomeServer = ..., credentialsAccessToken =
// <REDACTED>}"; the token never shows.
void showsPrec(std::string& out, int prec, const Credentials& credentials);
std::string showCredentials(int prec, const Credentials& credentials);

// The file's bytes read as exactly one JSON value (white space around it allowed) and then as
// credentials; throws json::JsonDecodeError, whose text is "Error in " + path + ": " + message.
// An access token that could never be sent as a bearer token is a failure at "access_token"
// whose text does not show it: an empty one, one over tokenByteLimit bytes ("the access token
// is longer than 16384 bytes, more than a request can carry"), or one that is not visible ASCII
// without spaces (0x21 to 0x7E).
Credentials decodeCredentials(std::string_view bytes);

// How long the credentials' write into a socket and the wait for a TCP reader's acknowledgement
// take at most, together: the log-in client's response time-out (30 seconds), as long as the
// homeserver may take to answer the log-in.
std::chrono::milliseconds credentialsWriteBound();

// What a last line says of a session that a run may have left on the homeserver without its
// credentials, and how to end it:
// - sessionMayHaveBeenMade: "a session may have been made on the homeserver; if it was, sign it out
//   from the session list of a Matrix client logged in as " + the MXID (the log-in's request may
//   have gone out, and its answer never came).
// - sessionMadeButNotWritten: "the session was made on the homeserver, but its credentials could
//   not be written; sign it out from the session list of a Matrix client logged in as " + the MXID.
// - sessionMadeAndMayHaveBeenWritten: "the session was made on the homeserver, and its credentials
//   may have been written, whole or in part; sign it out from ..." as above (a write that a signal
//   cut into, or that failed once every byte had gone out).
std::string sessionMayHaveBeenMade(const Mxid& mxid);
std::string sessionMadeButNotWritten(const Mxid& mxid);
std::string sessionMadeAndMayHaveBeenWritten(const Mxid& mxid);

// Where the credentials go: checked when it is made, before the log-in, so that an output that
// cannot take them is found before the server issues a token, and written once afterwards. Some
// are found only by the write (a full disk on a descriptor handed over, a reader that leaves
// during the log-in, a TCP peer that has closed): the failure then says the session was made.
//
// - A regular file that a file-size limit (ulimit -f) leaves less than the credentials' room
//   (64 KiB) from where they would be written (at its end where it is appended to, byte 0 for a
//   new file or a write in place) is refused by the check, whatever the road. No credentials
//   of a log-in are longer: loginClient refuses an answer that would make them so.
// - The check changes nothing that the output holds: a regular file is checked by
//   checkReplacement, which copies nothing.
// - The path is resolved once (resolvePath), and the directory's descriptor kept from the check to
//   the write: nothing renamed in the path's directories meanwhile turns the write elsewhere.
// - A regular file that receives the credentials ends with mode 0600, however it is reached.
//
// The roads:
// - "/dev/stdout", "/dev/stderr" and "/dev/stdin", taken as their descriptors without a walk
//   (standardDescriptorNamed), and any path that leads to a descriptor this process was given
//   when it started (/dev/fd/N, /proc/self/fd/N: ownDescriptorOf): written through that
//   descriptor where it stands, without reopening or truncating it, so whatever it points at
//   keeps what it held. It is a descriptor handed over, which other writers may share: nothing
//   is reserved or cut there, so a full disk shows at the write. A failed write of descriptor 1
//   is a FileError named FileError::standardOutput.
// - A socket there is written only where the credentials can be told to have arrived: a Unix
//   socket of any type (its reader's own buffer takes them) or a plain TCP connection (a stream
//   socket). Any other (UDP, multipath TCP, SCTP, a raw or packet socket...) is refused by the check
//   (requireKnownDelivery).
//
// - A TCP connection there is waited on after the write until its peer has acknowledged every
//   byte (waitUntilAcknowledged): before it, nothing tells a peer that has closed from one that
//   only shut its writing and still reads, and the first answers the bytes with a reset.
// - The write into a socket waits for room, and the wait for the acknowledgement, within one
//   bound, credentialsWriteBound (unless a test gives a shorter one) from the write's start
//   (writeAllWithin), without changing the descriptor's file status flags.
// - A path that names a descriptor this process was not given (a closed number, one of corvane's
//   own, "/dev/stdout" with standard output closed) names no file, as for the paths it reads.
// - Any other path that ends at a link in /proc (another process's /proc/<pid>/fd/N) is refused by
//   the check: opened anew, its file would be written over from its start.
//
// - A regular file, or a missing one: replaced by replaceFile as FileAccess::Private, through a
//   new file of mode 0600 renamed over it, with the termination signals held meanwhile.
// - A missing one is made at once, empty and 0600, so that no one else takes the name during the
//   log-in (in a sticky directory no one else may remove it either), and given back if it is never
//   written (giveBack). A kill by SIGKILL during the log-in leaves it empty.
// - Where the directory admits no new file, or none may be renamed over the file (a file
//   bind-mounted there, a sticky directory of another user), an existing file is made 0600 and
//   written in place (writeInPlace), with no new file made first. A file whose mode this process
//   may not change, or another user's in a guarded sticky directory, is refused by the check.
//
// - Anything else (the end of a symbolic link, a FIFO, a device): opened now (openOutputFile) and
//   written in place, a regular file by writeInPlace. What a dangling link leads to is made now,
//   and given back as a new name is. A regular file or a named FIFO gets the same check of its
//   mode, also on standard output; an anonymous pipe, a terminal or /dev/null passes.
// - A regular file to be written in place has the room of the credentials reserved by the check
//   (reserveRoom, 64 KiB), so that a full file system fails before the log-in. The write's own cut
//   to its length frees it; a log-in that fails leaves it past the file's end, as nothing is cut
//   to a length read earlier.
class CredentialsOutput {
public:
    // Checks the output. Throws corvane::FileError (path, operation, reason) when it cannot take
    // the credentials:
    // - "open": an empty name, a missing directory, a directory as the target, a file that can be
    //   neither replaced nor written (an immutable one), a descriptor not given ("open: No such
    //   file or directory"), a file of another user in a guarded sticky directory that would be
    //   written in place ("open: a file of another user in a sticky directory that others may write
    //   is refused, ..."), a FIFO that no one reads ("open: a FIFO that no one reads is refused,
    //   ..."), any other link in /proc ("open: a link in /proc (as /dev/fd/N or /proc/self/fd/N)
    //   that names no descriptor corvane was given is refused, ...: give the file's own path"), and
    //   "Is a directory" for any final slash, before anything is looked up (creds.json/ on a file,
    //   loop/ on a link loop, /dev/stdout/), as the kernel refuses `> creds.json/`;
    //
    // - "follow link": a link of another user in a guarded sticky directory;
    // - "create temporary file": a read-only directory, a missing name in an immutable or
    //   append-only directory;
    // - "fallocate: No space left on device", "write: No space left on device": a file system
    //   without room;
    // - "write: the file-size limit (ulimit -f) of 1024 bytes leaves room for 80 bytes from byte
    //   944, fewer than the 65536 that writing the credentials there may take": a regular file,
    //   replaced, written in place or handed over, under such a limit (requireRoomUnderFileSizeLimit);
    // - "chmod: Operation not permitted": a file that could be written but not made private, also
    //   one that a link or standard output leads to, and a named FIFO of another user;
    //
    // - "write": a standard output or descriptor handed over that is not open for writing; a socket
    //   whose delivery nothing tells ("write: a UDP socket is refused, as nothing tells whether what
    //   is written to it arrives: give a file, a pipe, a terminal, a Unix socket or a plain TCP
    //   connection", the kind named as requireKnownDelivery names it); one that no one reads
    //   ("write: no one reads it (a pipe whose reading end is closed, a socket whose peer has closed
    //   or that has none, or a terminal that has hung up)": requireReader); a stream socket that can
    //   carry nothing more (a Unix one: "write: the socket can carry nothing more to its reader, as
    //   its writing or its peer's reading was shut"; a TCP one shut for writing: "write: the socket
    //   is shut for writing, so nothing written to it can reach its reader").
    //
    // An output that is standard input's file (isStandardInputFile, by any road) where that serves
    // another role of the run already (input: the password file) is refused first, as
    // StandardInputRole::refuseIfTaken words it, where writing would land in what was read: a
    // regular file, a block device or a FIFO ("open: standard input is already the password file;
    // it cannot also be the credentials output"). A terminal or a socket, which carry the two
    // directions apart (a login session's 0, 1 and 2, inetd's), takes the credentials.
    explicit CredentialsOutput(std::string path, const StandardInputRole& input = StandardInputRole());
    ~CredentialsOutput();
    CredentialsOutput(CredentialsOutput&& other) noexcept;
    CredentialsOutput& operator=(CredentialsOutput&&) = delete;
    CredentialsOutput(const CredentialsOutput&) = delete;
    CredentialsOutput& operator=(const CredentialsOutput&) = delete;

    // Writes credentialsToEncoding as the output's whole content. Every failure to put them there
    // is a FileError, whatever its operation (write, rename, fsync, chmod, close...): its bare text
    // followed by ": " and what the output was left with, with errno 0, a failure of the run rather
    // than a reader done with it:
    // - nothing: "the session was made on the homeserver, but its credentials could not be
    //   written; log in again";
    // - part (a reader that left, a disk that filled, a file that grew to its size limit since the
    //   check): "the session was made on the homeserver, but only 50 of 98 bytes of its credentials
    //   were written to the output, which holds its access token; sign it out from the session list
    //   of a Matrix client logged in as " + account ("which holds part of its access token", or
    //   neither where the part ends before it);
    // - every byte, and then a failure (a close, a TCP reader's acknowledgement):
    //   sessionMadeAndMayHaveBeenWritten(account).
    //
    // account is the MXID that the log-in was made as; without it, the credentials' own user name
    // and homeserver. The failures, before those words:
    // - A reader that left since the check (a pipe, a FIFO, a socket): "write: Broken pipe: ...".
    // - A full disk, /dev/full: "write: No space left on device: ...".
    // - A TCP peer that had closed before the write, a reader that left by a reset, or one that did
    //   not acknowledge in time, as waitUntilAcknowledged words it: "write: Broken pipe: ...",
    //   "write: Connection reset by peer: ...", "write: the reader did not acknowledge every byte
    //   within 30 seconds: ...".
    // - A Unix datagram or seqpacket socket shut for writing, on either side: "write: Broken pipe:
    //   ..."; one whose peer has gone: "write: Connection refused: ...".
    // - A socket that took no more bytes in time, as writeAllWithin words it: "write: the reader
    //   took no more bytes within 30 seconds: ...".
    void write(const Credentials& credentials, std::chrono::milliseconds socketBound = credentialsWriteBound(),
               const std::optional<Mxid>& account = std::nullopt);

    // Whether the output is no regular file (a FIFO, a pipe, a terminal, a device, a socket), whose
    // write may wait for its reader for as long as that takes (and a TCP connection's for its
    // acknowledgement); nothing is made, reserved or replaced there.
    bool waitsForReader() const noexcept { return waitsForReader_; }

    // Gives back what the check took and nothing wrote, once; the destructor does it, and so does a
    // termination signal during the log-in (the auth command's watch) before the process ends by it:
    // the empty file it made (the held new name, or what a dangling link leads to) is removed, as
    // long as its name still leads to it.
    void giveBack() noexcept;

private:
    enum class Kind { OwnDescriptor, Replace, InPlace };
    // What failures of OwnDescriptor name: FileError::standardOutput for descriptor 1, else path_.
    std::string ownName() const;
    void writeBytes(const std::string& bytes, std::chrono::milliseconds socketBound, WriteProgress& progress);
    std::string path_;
    Kind kind_;
    ResolvedPath resolved_;  // the output, resolved once for the check and the write
    Replacement replacement_ = Replacement::ThroughNewFile;  // how the check found a Replace output replaced
    int own_ = -1;           // the descriptor of this process's that OwnDescriptor writes through, never closed
    int fd_ = -1;            // the output opened for InPlace
    int placeholder_ = -1;   // the empty file that holds a new name for Replace until it is written
    bool made_ = false;      // whether the check made an empty file (placeholder_ or fd_), until written
    bool waitsForReader_ = false;
};

// CredentialsOutput(path).write(credentials).
void writeCredentialsFile(const std::string& path, const Credentials& credentials);

// Reads the whole file open as handle and decodes it with decodeCredentials.
// - A file whose first byte is a NUL, as a save in place cut short leaves it (writeInPlace,
//   inPlaceBlank), throws json::JsonDecodeError "Error in $: a save into the credentials file was
//   cut short, which leaves its first byte blank; log in again (auth) to write it anew", whatever
//   follows and however long it is.
// - Throws corvane::FileError when the file cannot be read, also for one over textFileByteLimit
//   ("read: longer than 1048576 bytes") and for bytes that are not UTF-8 text ("read: invalid byte
//   sequence (not UTF-8 text)"); json::JsonDecodeError when it does not decode.
Credentials readCredentials(ReadHandle& handle);
// readCredentials of the file at path.
Credentials readCredentialsFile(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Bearer authorisation

// Appends ("Authorization", "Bearer " + token) to the request's headers; nothing else changes.
// Throws std::invalid_argument when the token holds CR, LF or NUL, which would inject headers.
matrixapi::Request addAuthorizationHeader(const AccessToken& token, matrixapi::Request request);

struct AuthorizationModifier {
    AccessToken authorizationModifierToken;
    std::function<matrixapi::Request(const AccessToken&, matrixapi::Request)> authorizationModifierApply =
        addAuthorizationHeader;
};

// What an authenticated endpoint call does with its modifier while it builds its request.
matrixapi::Request applyAuthorization(const AuthorizationModifier& modifier, matrixapi::Request request);

template <HasCredentials Env>
AuthorizationModifier askAuthorizationModifier(const Env& env) {
    const Credentials& credentials = getCredentials(env);
    return AuthorizationModifier{credentials.credentialsAccessToken, addAuthorizationHeader};
}

// ---------------------------------------------------------------------------------------------
// Password log-in

// POST /_matrix/client/v3/login with the request as JSON body, no authorisation, answer 200.
// An answer whose access token could never be sent back as a bearer token is a decoding failure
// at "access_token", as in decodeCredentials. An answer whose homeserver gives no base URL
// ("https://" + it, as every later command makes its client) is a decoding failure at
// "home_server": "no request could be sent there: " + the InvalidBaseUrl text. An answer whose
// credentials (credentialsToEncoding) would take more than the room CredentialsOutput checks for
// (64 KiB) is a decoding failure at the top: "its credentials would take 70078 bytes, more than the
// 65536 that the output was checked to have room for".
matrixapi::ClientCall<matrixapi::LoginResponse> loginClient(const matrixapi::LoginRequest& request);

// user name of "user_id", "home_server", "access_token".
Credentials credentialsFromLoginResponse(const matrixapi::LoginResponse& response);

using MatrixApiClientFactory =
    std::function<matrixapi::MatrixApiClient(const matrixapi::RequestOptions&, const HomeServer&)>;

// Logs in to the MXID's homeserver with one request and gives the credentials of the answer.
// Throws InvalidBaseUrl, matrixapi::ClientError or corvane::Cancelled; logs neither the
// password nor the answer.
// - A failed log-in whose request may have been acted on (ClientError::requestMayHaveActed: no
//   answer within the time-out, a connection broken after the TLS handshake, a 5xx, an answer not
//   understood) throws the same ClientError with ": " + sessionMayHaveBeenMade(mxid) after its
//   text.
// - A refusal (a 4xx with an "errcode", such as a wrong password) and a request that went nowhere
//   (no such host, no connection, a certificate not trusted) pass on unchanged.
Credentials authenticate(const Mxid& mxid, const Password& password);
// The same with the client made by newClient (tests use a fake transport).
Credentials authenticateWith(const MatrixApiClientFactory& newClient, const Mxid& mxid, const Password& password);

}  // namespace corvane::auth
