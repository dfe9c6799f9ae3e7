#include "Corvane/Auth.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Files/Delivery.h"
#include "Corvane/Files/InPlace.h"
#include "Corvane/Files/Output.h"
#include "Corvane/Files/Private.h"
#include "Corvane/Files/Replace.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvane::auth {
namespace {

constexpr std::string_view logModule = "Corvane.Auth";

const RecordCodec& credentialsCodec() {
    static const RecordCodec codec{"Corvane.Auth", "Credentials", "Credentials",
                                   {"credentialsUsername", "credentialsHomeServer", "credentialsAccessToken"}};
    return codec;
}

// How to end a session whose credentials a run may have lost.
std::string signOutFrom(const Mxid& mxid) {
    return "sign it out from the session list of a Matrix client logged in as " + mxidToText(mxid);
}

constexpr std::string_view sessionMadeNotWritten =
    "the session was made on the homeserver, but its credentials could not be written";

// The room that an output is checked for before the log-in (and reserved in a file written in
// place), and so the bound of the credentials that a log-in answer may give: the answer's fields
// are not all bounded where they are read (a user name is not, nor a homeserver's path), and
// longer credentials would be cut short there, token and all. What a Matrix server gives takes under
// 36 KiB: an access token at its bound (tokenByteLimit, visible ASCII, so at most two bytes each
// once escaped) with a user ID of 255 bytes at most and a server name (a host and a port).
constexpr std::size_t credentialsRoom = 64 * 1024;

// The log-in's client: the default response time-out.
const matrixapi::RequestOptions loginOptions{};

// What a failed write of the credentials (bytes, of which progress went out) says once the session
// was made, signing it out as account: with nothing written, to log in again; with every byte, that
// they may have reached the output; else how much went out, and how much of the token it holds.
std::string afterFailedWrite(const Credentials& credentials, const std::string& bytes, const WriteProgress& progress,
                             const Mxid& account) {
    if (progress.written == 0) return std::string(sessionMadeNotWritten) + "; log in again";
    if (progress.written >= bytes.size()) return sessionMadeAndMayHaveBeenWritten(account);
    // The token is the first value ("access_token" sorts first), just after the first colon.
    const std::size_t colon = bytes.find(':');
    const std::size_t tokenEnd =
        colon + json::encode(corvane::toJson(credentials.credentialsAccessToken), json::StringEscaping::Terminal).size();
    const std::string held = progress.written >= tokenEnd    ? ", which holds its access token"
                             : progress.written > colon + 2 ? ", which holds part of its access token"
                                                            : "";
    return "the session was made on the homeserver, but only " + std::to_string(progress.written) + " of " +
           std::to_string(bytes.size()) + " bytes of its credentials were written to the output" + held + "; " +
           signOutFrom(account);
}

// The credentials file as a replacement sees it: private, as it holds a secret.
FileTarget credentialsTarget(const ResolvedPath& resolved, const std::string& name, bool exists) {
    FileTarget target = fileTargetOf(resolved, name);
    target.exists = exists;
    target.mode = 0600;
    target.access = FileAccess::Private;
    return target;
}

// A bearer token is visible ASCII without spaces. Any other byte would go out in the
// Authorization header as it is: CR or LF would end the header early, and the rest (ESC, TAB, a
// space, non-ASCII) make a header that no server reads as the token. A token over the bound
// would make request heads that libcurl never sends. So such a token is refused where it is
// read, before it is saved or sent, by a failure that never quotes it.
void requireBearerToken(const AccessToken& token) {
    const std::string& text = token.unAccessToken;
    if (text.empty()) json::atKey("access_token", [] { json::fail("the access token is empty"); });
    if (text.size() > tokenByteLimit)
        json::atKey("access_token", [] { json::fail(tokenTooLongMessage("the access token")); });
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; })) return;
    json::atKey("access_token", [] {
        json::fail("the access token holds a character that no bearer token holds "
                   "(only visible ASCII without spaces can be sent)");
    });
}

// Every later command makes its client from the saved homeserver, so one that gives no base URL
// would make credentials that none of them can use.
void requireUsableHomeServer(const HomeServer& homeServer) {
    try {
        matrixapi::parseBaseUrl("https://" + homeServer.unHomeServer);
    } catch (const matrixapi::InvalidBaseUrl& e) {
        json::atKey("home_server", [&] { json::fail(std::string("no request could be sent there: ") + e.what()); });
    }
}

// Counted as written, escapes included, against the room the output was checked for.
void requireCredentialsWithinRoom(const matrixapi::LoginResponse& response) {
    const std::size_t size = credentialsToEncoding(credentialsFromLoginResponse(response)).size();
    if (size <= credentialsRoom) return;
    json::fail("its credentials would take " + std::to_string(size) + " bytes, more than the " +
               std::to_string(credentialsRoom) + " that the output was checked to have room for");
}

matrixapi::LoginResponse parseUsableLoginResponse(const json::Value& value) {
    matrixapi::LoginResponse response = matrixapi::parseLoginResponse(value);
    requireBearerToken(response.loginResponseAccessToken);
    requireUsableHomeServer(response.loginResponseHomeServer);
    requireCredentialsWithinRoom(response);
    return response;
}

// Refuses, as input words it, an output of this status that is standard input's file where a role
// has taken it, and where writing would land in what was read: a regular file or block device,
// over or beside the password, or a FIFO, whose reader the password came from. A terminal and a
// socket carry the two directions apart, as a login session, tmux and inetd hand them over.
void refuseLandingInStandardInput(const struct stat& status, const std::string& path, const StandardInputRole& input) {
    const bool landsInWhatWasRead = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode);
    if (landsInWhatWasRead && isStandardInputFile(status)) input.refuseIfTaken(path, "the credentials output");
}

// The same for the output open as fd; one that cannot be examined shows at the checks after.
void refuseLandingInStandardInput(int fd, const std::string& path, const StandardInputRole& input) {
    struct stat status {};
    if (::fstat(fd, &status) == 0) refuseLandingInStandardInput(status, path, input);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Credentials

std::string sessionMayHaveBeenMade(const Mxid& mxid) {
    return "a session may have been made on the homeserver; if it was, " + signOutFrom(mxid);
}

std::string sessionMadeButNotWritten(const Mxid& mxid) {
    return std::string(sessionMadeNotWritten) + "; " + signOutFrom(mxid);
}

std::string sessionMadeAndMayHaveBeenWritten(const Mxid& mxid) {
    return "the session was made on the homeserver, and its credentials may have been written, whole or in part; " +
           signOutFrom(mxid);
}

std::chrono::milliseconds credentialsWriteBound() {
    // As long as the homeserver may take to answer the log-in.
    const std::chrono::microseconds timeout{matrixapi::responseTimeoutOf(loginOptions).unMicroseconds};
    return std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
}

json::Value credentialsToJson(const Credentials& credentials) {
    return credentialsCodec()
        .write()
        .field("credentialsUsername", corvane::toJson(credentials.credentialsUsername))
        .field("credentialsHomeServer", corvane::toJson(credentials.credentialsHomeServer))
        .field("credentialsAccessToken", corvane::toJson(credentials.credentialsAccessToken))
        .object();
}

json::Value toJson(const Credentials& credentials) { return credentialsToJson(credentials); }

std::string credentialsToEncoding(const Credentials& credentials) {
    // Escaped for a terminal wherever they are written, since any path may lead to one
    // (/dev/fd/1, /dev/tty); the reader takes both forms.
    return json::encode(credentialsToJson(credentials), json::StringEscaping::Terminal);
}

Credentials parseCredentials(const json::Value& value) {
    const RecordReader r = credentialsCodec().read(value);
    return Credentials{
        r.required("credentialsUsername", parseJsonUsername),
        r.required("credentialsHomeServer", parseJsonHomeServer),
        r.required("credentialsAccessToken", parseJsonAccessToken),
    };
}

void showsPrec(std::string& out, int prec, const Credentials& credentials) {
    showRecord(out, prec, "Credentials", field("credentialsUsername", credentials.credentialsUsername),
               field("credentialsHomeServer", credentials.credentialsHomeServer),
               field("credentialsAccessToken", credentials.credentialsAccessToken));
}

std::string showCredentials(int prec, const Credentials& credentials) {
    std::string out;
    showsPrec(out, prec, credentials);
    return out;
}

Credentials decodeCredentials(std::string_view bytes) {
    Credentials credentials = parseCredentials(json::parse(bytes));
    requireBearerToken(credentials.credentialsAccessToken);
    return credentials;
}

CredentialsOutput::CredentialsOutput(std::string path, const StandardInputRole& input)
    : path_(std::move(path)), kind_(Kind::Replace) {
    std::optional<int> own = standardDescriptorNamed(path_);
    if (!own) {
        // Resolved for the open that may make it, as the kernel does for `> path`: a final slash is
        // "Is a directory" before anything is looked up, a descriptor's too.
        resolved_ = resolvePath(path_, path_, O_CREAT);
        own = ownDescriptorOf(resolved_, path_);
    }
    if (own) {
        refuseLandingInStandardInput(*own, path_, input);
        // Open for writing, or the write after the log-in would fail as on a closed descriptor;
        // a regular file there must be one the writer can make private.
        own_ = *own;
        requireWritable(own_, ownName());
        requireKnownDelivery(own_, ownName());
        requireReader(own_, ownName());
        waitsForReader_ = requireModeCanBeSet(own_, ownName()) == OutputKind::Stream;
        // Nothing is reserved on a file another may share, but a file-size limit shows now.
        requireRoomUnderFileSizeLimitAt(own_, credentialsRoom, ownName());
        kind_ = Kind::OwnDescriptor;
        return;
    }
    if (!resolved_.throughLink) {
        struct stat info {};
        const bool exists = statResolved(resolved_, info);
        if (!exists && errno != ENOENT) throwFileError(path_, "stat", errno);
        // A directory, which no file replaces; the walk has refused a final slash already.
        if (exists && S_ISDIR(info.st_mode)) throwFileError(path_, "open", EISDIR);
        if (exists) refuseLandingInStandardInput(info, path_, input);
        if (!exists || S_ISREG(info.st_mode)) {
            // Nothing is copied: whatever the file holds (any size, another user's program, one
            // that may not be read) stays as it is until the credentials replace it.
            replacement_ = checkReplacement(credentialsTarget(resolved_, path_, exists), std::nullopt);
            if (replacement_ != Replacement::ThroughNewFile) {
                // Written in place: its room is taken now, as the check takes a new file's.
                reserveRoomAt(resolved_, credentialsRoom, path_);
            } else {
                requireRoomUnderFileSizeLimit(0, credentialsRoom, path_);
            }
            // A new name is taken now and held through the log-in, so that no one else takes it
            // meanwhile (in a sticky directory, no one else may remove it either).
            if (!exists) {
                placeholder_ = openResolved(resolved_, O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (placeholder_ < 0) throwFileError(path_, "open", errno);
                made_ = true;
            }
            return;
        }
    }
    kind_ = Kind::InPlace;
    // Opened now, without waiting for a FIFO. What a dangling link leads to is made now, and given
    // back if never written.
    FileDescriptor output(openOutputFile(resolved_, path_, made_));
    if (output.get() < 0) throwFileError(path_, "open", errno);
    fd_ = output.release();
    try {
        refuseLandingInStandardInput(fd_, path_, input);
        waitsForReader_ = requireModeCanBeSet(fd_, path_) == OutputKind::Stream;
        reserveRoom(fd_, credentialsRoom, path_);
    } catch (...) {
        // No destructor runs for an object whose constructor throws: the descriptor goes here.
        giveBack();
        ::close(std::exchange(fd_, -1));
        throw;
    }
}

std::string CredentialsOutput::ownName() const {
    return own_ == STDOUT_FILENO ? std::string(FileError::standardOutput) : path_;
}

void CredentialsOutput::giveBack() noexcept {
    const int held = kind_ == Kind::InPlace ? fd_ : placeholder_;
    if (!made_ || held < 0) return;
    made_ = false;
    // Only if the name still leads to the file made there: another may have been put there since.
    struct stat own {};
    struct stat found {};
    if (::fstat(held, &own) == 0 && statResolved(resolved_, found) && own.st_dev == found.st_dev &&
        own.st_ino == found.st_ino)
        ::unlinkat(resolved_.directory.get(), resolved_.entry.c_str(), 0);
}

CredentialsOutput::~CredentialsOutput() {
    giveBack();
    if (fd_ >= 0) ::close(fd_);
    if (placeholder_ >= 0) ::close(placeholder_);
}

CredentialsOutput::CredentialsOutput(CredentialsOutput&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(other.kind_),
      resolved_(std::move(other.resolved_)),
      replacement_(other.replacement_),
      own_(other.own_),
      fd_(std::exchange(other.fd_, -1)),
      placeholder_(std::exchange(other.placeholder_, -1)),
      made_(std::exchange(other.made_, false)),
      waitsForReader_(other.waitsForReader_) {}

void CredentialsOutput::write(const Credentials& credentials, std::chrono::milliseconds socketBound,
                              const std::optional<Mxid>& account) {
    const std::string bytes = credentialsToEncoding(credentials);
    WriteProgress progress;
    try {
        writeBytes(bytes, socketBound, progress);
    } catch (const FileError& e) {
        // Here the credentials are the result itself: whatever failed (a reader that left, a full
        // disk, a rename), the session's only token is lost or left in part, which is a failure of
        // the run (errno 0), not a reader done with a result.
        const Mxid signedOut =
            account.value_or(Mxid{credentials.credentialsUsername, credentials.credentialsHomeServer});
        throw FileError(e, ": " + afterFailedWrite(credentials, bytes, progress, signedOut), 0);
    }
}

void CredentialsOutput::writeBytes(const std::string& bytes, std::chrono::milliseconds socketBound,
                                   WriteProgress& progress) {
    switch (kind_) {
        case Kind::OwnDescriptor: {
            // Made 0600, which a descriptor that another process opened before keeps no matter.
            makePrivate(own_, ownName());
            // One bound for the write and the wait: a socket whose reader takes nothing ends the run.
            const WriteBound bound = writeBoundFromNow(socketBound);
            writeAllWithin(own_, bytes, ownName(), bound, progress);
            // A TCP peer that has closed is told from a reader only now, by how it answers the bytes.
            waitUntilAcknowledged(own_, bound, ownName());
            break;
        }
        case Kind::Replace: {
            // Made since the check, perhaps: the rename's refusal falls back as the check found.
            // A placeholder of the check's is replaced as a whole too, so that the name holds
            // the whole credentials or nothing at every moment. Found in place, the file is
            // written there at once, making no new file that a full directory or a kill could
            // leave behind.
            struct stat info {};
            const bool exists = statResolved(resolved_, info);
            replaceFile(credentialsTarget(resolved_, path_, exists), bytes, replacement_);
            made_ = false;
            if (placeholder_ >= 0) ::close(std::exchange(placeholder_, -1));
            break;
        }
        case Kind::InPlace: {
            if (fd_ < 0) throwFileError(path_, "write", EBADF);  // written once already
            if (makePrivate(fd_, path_) == OutputKind::RegularFile) {
                // Whole or not at all: a failure puts the old text back.
                writeInPlace(fd_, bytes, path_);
                progress = WriteProgress{bytes.size(), bytes.size()};
            } else {
                writeAll(fd_, bytes, path_, progress);
            }
            made_ = false;
            FileDescriptor(std::exchange(fd_, -1)).close(path_);
            break;
        }
    }
}

void writeCredentialsFile(const std::string& path, const Credentials& credentials) {
    CredentialsOutput(path).write(credentials);
}

Credentials readCredentialsFile(const std::string& path) {
    ReadHandle handle(path);
    return readCredentials(handle);
}

Credentials readCredentials(ReadHandle& handle) {
    // A save in place blanks the first byte of a long text first (inPlaceBlank) and writes it
    // last: that mark is looked at before anything else, the bound included, since the rest of a
    // file cut there may be anything (an old file's tail of any length, text cut inside a
    // character).
    char first = 0;
    std::string bytes(&first, handle.readSome(&first, 1));
    if (bytes.starts_with(inPlaceBlank))
        json::fail("a save into the credentials file was cut short, which leaves its first byte blank; log in "
                   "again (auth) to write it anew");
    bytes = readAllWithin(handle, textFileByteLimit, std::move(bytes));
    requireUtf8Text(handle.path(), bytes);
    return decodeCredentials(bytes);
}

// ---------------------------------------------------------------------------------------------
// Bearer authorisation

matrixapi::Request addAuthorizationHeader(const AccessToken& token, matrixapi::Request request) {
    if (holdsLineBreakOrNul(token.unAccessToken))
        throw std::invalid_argument("The access token holds a CR, LF or NUL character and cannot be sent");
    request.requestHeaders.emplace_back("Authorization", "Bearer " + token.unAccessToken);
    return request;
}

matrixapi::Request applyAuthorization(const AuthorizationModifier& modifier, matrixapi::Request request) {
    return modifier.authorizationModifierApply(modifier.authorizationModifierToken, std::move(request));
}

// ---------------------------------------------------------------------------------------------
// Password log-in

matrixapi::ClientCall<matrixapi::LoginResponse> loginClient(const matrixapi::LoginRequest& request) {
    return {matrixapi::jsonRequest("POST", {"_matrix", "client", "v3", "login"}, {}, matrixapi::encodeLoginRequest(request)),
            200, parseUsableLoginResponse};
}

Credentials credentialsFromLoginResponse(const matrixapi::LoginResponse& response) {
    return Credentials{response.loginResponseUserId.mxidUsername, response.loginResponseHomeServer,
                       response.loginResponseAccessToken};
}

Credentials authenticate(const Mxid& mxid, const Password& password) {
    return authenticateWith(matrixapi::newMatrixApiClient, mxid, password);
}

Credentials authenticateWith(const MatrixApiClientFactory& newClient, const Mxid& mxid, const Password& password) {
    logDebug(logModule, [&] { return "Creating request handler for " + show(mxid.mxidHomeServer.unHomeServer) + "…"; });
    const matrixapi::MatrixApiClient client = newClient(loginOptions, mxid.mxidHomeServer);
    logDebug(logModule, [&] { return "Authenticating as " + show(mxidToText(mxid)) + "…"; });
    const matrixapi::LoginRequest request{matrixapi::MLoginPasswordTypeOneOfT::MLoginPasswordTypeOneOf(),
                                          mxid.mxidUsername, password};
    try {
        const matrixapi::LoginResponse response =
            matrixapi::matrixApiClientRunClientRedacted(client, loginClient(request));
        return credentialsFromLoginResponse(response);
    } catch (const matrixapi::ClientError& failure) {
        // The homeserver may have made a session whose token nothing received: it stays until signed out.
        if (!failure.requestMayHaveActed()) throw;
        throw matrixapi::ClientError(failure, ": " + sessionMayHaveBeenMade(mxid));
    }
}

}  // namespace corvane::auth
