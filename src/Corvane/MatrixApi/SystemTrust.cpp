#include "Corvane/MatrixApi/SystemTrust.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/MatrixApi/CurlTransport.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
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

// The content of the DER element of the given tag at the start of der, with der moved past it;
// nullopt when der does not start with a whole element of that tag in the definite length form.
std::optional<std::string_view> takeDerElement(std::string_view& der, unsigned char tag) {
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != tag) return std::nullopt;
    std::size_t length = static_cast<unsigned char>(der[1]);
    std::size_t header = 2;
    if (length > 0x80 && length <= 0x84) {
        header += length - 0x80;
        if (der.size() < header) return std::nullopt;
        length = 0;
        for (std::size_t i = 2; i < header; ++i) length = length << 8 | static_cast<unsigned char>(der[i]);
    } else if (length >= 0x80) {
        return std::nullopt;
    }
    if (der.size() - header < length) return std::nullopt;
    const std::string_view content = der.substr(header, length);
    der.remove_prefix(header + length);
    return content;
}

// Whether der is one whole X.509 certificate in its outline (a SEQUENCE of the signed part, the
// signature's algorithm and the signature), followed by nothing or, as OpenSSL reads it, by trust
// settings that its own reader takes (it reads them after any certificate, whatever its label, and
// ignores what follows them).
bool isWholeCertificate(std::string_view der) {
    const std::optional<std::string_view> certificate = takeDerElement(der, 0x30);
    if (!certificate) return false;
    std::string_view parts = *certificate;
    if (!takeDerElement(parts, 0x30) || !takeDerElement(parts, 0x30) || !takeDerElement(parts, 0x03) ||
        !parts.empty())
        return false;
    if (der.empty()) return true;
    const auto* settings = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<X509_CERT_AUX, void (*)(X509_CERT_AUX*)> read(
        d2i_X509_CERT_AUX(nullptr, &settings, static_cast<long>(der.size())), X509_CERT_AUX_free);
    return read != nullptr;
}

// What each byte of base64 text stands for: its six bits, or notBase64.
constexpr std::int8_t notBase64 = -1;
constexpr std::array<std::int8_t, 256> base64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(notBase64);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// Appends the bytes of one line of base64 groups, padded at its end or not; false when it is not
// that.
bool decodeBase64Line(std::string_view line, std::string& bytes) {
    if (line.empty() || line.size() % 4 != 0) return false;
    const std::size_t padded = line.ends_with("==") ? 2 : line.ends_with('=') ? 1 : 0;
    const auto valueAt = [&](std::size_t i) { return i < line.size() - padded ? base64Values[static_cast<unsigned char>(line[i])] : 0; };
    for (std::size_t i = 0; i < line.size(); i += 4) {
        const int a = valueAt(i), b = valueAt(i + 1), c = valueAt(i + 2), d = valueAt(i + 3);
        if ((a | b | c | d) < 0) return false;
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        bytes += {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
    }
    bytes.resize(bytes.size() - padded);
    return true;
}

// The DER of a certificate file in the one form that OpenSSL writes and CA stores ship: the
// "-----BEGIN CERTIFICATE-----" line first, lines of 64 base64 characters and a last one of at
// most 64 (only it padded), then "-----END CERTIFICATE-----" and a line feed or the file's end.
// OpenSSL's PEM reader reads such a file to the same bytes, at ten times the cost of this, so it
// reads only the files in any other form. nullopt for those.
std::optional<std::string> canonicalCertificateDer(std::string_view text) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----\n", end = "-----END CERTIFICATE-----";
    constexpr std::size_t lineLength = 64;
    if (!text.starts_with(begin)) return std::nullopt;
    text.remove_prefix(begin.size());
    std::string der;
    bool lastLineSeen = false;
    while (!text.starts_with(end)) {
        const std::size_t lineFeed = text.find('\n');
        if (lastLineSeen || lineFeed == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, lineFeed);
        if (line.size() > lineLength || !decodeBase64Line(line, der)) return std::nullopt;
        lastLineSeen = line.size() < lineLength || line.ends_with('=');
        text.remove_prefix(lineFeed + 1);
    }
    if (der.empty() || (text.size() > end.size() && text[end.size()] != '\n')) return std::nullopt;
    return der;
}

// Whether the regular file open as fd holds a certificate where OpenSSL's lookup by hash reads
// one (X509_load_cert_file: PEM_read_bio_X509_AUX on the file): its armour is read by OpenSSL's own
// PEM reader, as the lookup reads it, so the two agree on every quirk of the text (blocks of other
// kinds skipped, the three labels of a certificate, line ends, what may follow the end line). The
// DER is checked in its outline, not parsed: that tells a certificate from a file cut short or
// overwritten, at a small part of the cost of parsing it. Reads from the file's start, through a
// descriptor of its own.
bool holdsPemCertificate(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    // Through a stream, as the lookup opens it (BIO_new_file, which would open the path again,
    // without O_NOCTTY): a memory BIO reads lines differently (a line that starts with a NUL ends
    // a stream's reading, and is skipped in memory).
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    FILE* stream = ::fdopen(own, "r");
    if (stream == nullptr) {
        ::close(own);
        return false;
    }
    // The flags BIO_new_file gives a stream it opened for "r".
    const std::unique_ptr<BIO, int (*)(BIO*)> file(BIO_new_fp(stream, BIO_CLOSE | BIO_FP_TEXT), BIO_free);
    if (!file) {
        std::fclose(stream);
        return false;
    }
    unsigned char* data = nullptr;
    long size = 0;
    // The lookup's empty password: with none, a block marked as encrypted would ask for one on
    // the terminal.
    char noPassword[] = "";
    if (PEM_bytes_read_bio(&data, &size, nullptr, PEM_STRING_X509_TRUSTED, file.get(), nullptr, noPassword) != 1)
        return false;
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> der(
        data, [](unsigned char* bytes) { OPENSSL_free(bytes); });
    return isWholeCertificate(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
}

// OpenSSL reads the file with the process's effective IDs, so reading it here is what tells
// whether it can. Only a regular file is opened: opening anything else can block or have effects.
// It is opened once, without waiting (a FIFO put there since never blocks the start) and without
// becoming the controlling terminal, checked again on its descriptor, and read only through it. A file in the
// canonical form is decoded here, any other by OpenSSL's reader (holdsPemCertificate). Either way
// the DER is checked in its outline.
bool leadsToCertificate(const std::filesystem::path& name) {
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    std::optional<ReadHandle> file;
    std::string text;
    try {
        file.emplace(name, ReadHandle::Accepts::RegularFileThroughLinks);
        if (::fstat(file->fd(), &target) != 0) return false;
        // Far more than a certificate takes.
        if (static_cast<std::uintmax_t>(target.st_size) > textFileByteLimit) return false;
        // Read up to the size seen: one read.
        text.resize(static_cast<std::size_t>(target.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const std::size_t n = file->readSome(text.data() + got, text.size() - got);
            if (n == 0) break;
            got += n;
        }
        text.resize(got);
    } catch (const FileError&) {
        return false;
    }
    const std::optional<std::string> der = canonicalCertificateDer(text);
    const bool holds = der ? isWholeCertificate(*der) : holdsPemCertificate(file->fd());
    // What OpenSSL refused (its PEM reader, or the reader of trust settings after either form)
    // stays on this thread's error queue, where libcurl would take it for the cause of its own
    // next failure.
    ERR_clear_error();
    return holds;
}

}  // namespace

bool holdsCertificatesByHash(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    bool any = false;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (!isHashedCertificateName(entries->path().filename().native())) continue;
        // One name that leads to no certificate is a CA the directory lacks and the bundle may
        // have: OpenSSL's lookup stops there.
        if (!leadsToCertificate(entries->path())) return false;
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
