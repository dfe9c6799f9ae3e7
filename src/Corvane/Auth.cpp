#include "Corvane/Auth.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Log.h"
#include "Corvane/Show.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane::auth {
namespace {

constexpr std::string_view logModule = "Corvane.Auth";

const RecordCodec& credentialsCodec() {
    static const RecordCodec codec{"Corvane.Auth", "Credentials", "Credentials",
                                   {"credentialsUsername", "credentialsHomeServer", "credentialsAccessToken"}};
    return codec;
}

[[noreturn]] void throwFileError(const std::string& path, std::string operation, int error) {
    throw FileError(path, std::move(operation), std::generic_category().message(error), error);
}

// Closes the descriptor when it goes out of scope unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting a failure (a delayed write error shows here).
    void close(const std::string& path) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throwFileError(path, "close", errno);
    }

private:
    int fd_;
};

void writeDirectly(const std::string& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwFileError(path, "open", errno);
    Descriptor descriptor(fd);
    writeAll(descriptor.get(), bytes, path);
    descriptor.close(path);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes a new file beside the target and renames it over the target, so that readers see the
// old content or the new one, never a part. False when the directory admits no new file
// (the caller then writes the target in place).
bool replaceAtomically(const std::string& path, std::string_view bytes) {
    const std::string directory = directoryOf(path);
    std::string temporary = directory + "/." + baseNameOf(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return false;
        throwFileError(path, "create temporary file", errno);
    }
    Descriptor descriptor(fd);
    try {
        writeAll(descriptor.get(), bytes, path);
        if (::fsync(descriptor.get()) != 0) throwFileError(path, "fsync", errno);
        descriptor.close(path);
        if (::rename(temporary.c_str(), path.c_str()) != 0) throwFileError(path, "rename", errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Makes the rename itself durable; the content is already safe, so a failure here is ignored.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Credentials

json::Value credentialsToJson(const Credentials& credentials) {
    return credentialsCodec()
        .write()
        .field("credentialsUsername", corvane::toJson(credentials.credentialsUsername))
        .field("credentialsHomeServer", corvane::toJson(credentials.credentialsHomeServer))
        .field("credentialsAccessToken", corvane::toJson(credentials.credentialsAccessToken))
        .object();
}

json::Value toJson(const Credentials& credentials) { return credentialsToJson(credentials); }

std::string credentialsToEncoding(const Credentials& credentials) { return json::encode(credentialsToJson(credentials)); }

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

Credentials decodeCredentials(std::string_view bytes) { return parseCredentials(json::parse(bytes)); }

void writeCredentialsFile(const std::string& path, const Credentials& credentials) {
    const std::string bytes = credentialsToEncoding(credentials);
    struct stat info {};
    // lstat: a symbolic link (such as /dev/stdout) is written through, never replaced.
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) throwFileError(path, "stat", errno);
    if ((!exists || S_ISREG(info.st_mode)) && replaceAtomically(path, bytes)) return;
    writeDirectly(path, bytes);
}

Credentials readCredentialsFile(const std::string& path) { return decodeCredentials(readTextFile(path)); }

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
            200, matrixapi::parseLoginResponse};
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
    const matrixapi::MatrixApiClient client = newClient(matrixapi::RequestOptions{}, mxid.mxidHomeServer);
    logDebug(logModule, [&] { return "Authenticating as " + show(mxidToText(mxid)) + "…"; });
    const matrixapi::LoginRequest request{matrixapi::MLoginPasswordTypeOneOfT::MLoginPasswordTypeOneOf(),
                                          mxid.mxidUsername, password};
    const matrixapi::LoginResponse response = matrixapi::matrixApiClientRunClientRedacted(client, loginClient(request));
    return credentialsFromLoginResponse(response);
}

}  // namespace corvane::auth
