#include "Corvane/MatrixApi/SystemTrust.h"

#include "Corvane/Errors.h"
#include "Corvane/MatrixApi/CurlTransport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace corvane::matrixapi {
namespace {

bool isHashedCertificateName(std::string_view name) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHexDigit = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
    return name.size() > 9 && name[8] == '.' && std::all_of(name.begin(), name.begin() + 8, isHexDigit) &&
           std::all_of(name.begin() + 9, name.end(), isDigit);
}

// OpenSSL opens the file with the process's effective IDs, so those decide whether it can be read.
// Every hashed name is checked on every start, so a file that everyone may read (as CA files are)
// is taken from its mode without walking its links a second time.
bool leadsToReadableFile(const std::filesystem::path& name) {
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    constexpr mode_t readableByAll = S_IRUSR | S_IRGRP | S_IROTH;
    return (target.st_mode & readableByAll) == readableByAll ||
           ::faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace

bool holdsCertificatesByHash(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    bool any = false;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (!isHashedCertificateName(entries->path().filename().native())) continue;
        // One name that leads nowhere is a CA the directory lacks and the bundle may have.
        if (!leadsToReadableFile(entries->path())) return false;
        any = true;
    }
    return any && !error;
}

std::optional<std::string> onDemandCaDirectory() {
    initialiseCurl();
    const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) throw TransportError("libcurl could not create a handle");
    const char* directory = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &directory) != CURLE_OK || directory == nullptr)
        return std::nullopt;
    if (!holdsCertificatesByHash(directory)) return std::nullopt;
    return std::string(directory);
}

}  // namespace corvane::matrixapi
