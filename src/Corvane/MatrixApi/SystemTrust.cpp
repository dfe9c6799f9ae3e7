#include "Corvane/MatrixApi/SystemTrust.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"
#include "Corvane/MatrixApi/CurlTransport.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

// What each byte of base64 text stands for: its six bits, or one of these.
constexpr std::int8_t notBase64 = -1, whiteSpace = -2, padding = -3;
constexpr std::array<std::int8_t, 256> base64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(notBase64);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    for (const char c : {' ', '\t', '\r', '\n'}) values[static_cast<unsigned char>(c)] = whiteSpace;
    values['='] = padding;
    return values;
}();

// The bytes that the base64 text encodes, ignoring white space between them; nullopt when it holds
// anything else or ends inside a group of four characters.
std::optional<std::string> decodeBase64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');  // room for a whole last group
    std::size_t size = 0;
    const auto valueAt = [&](std::size_t i) -> int { return base64Values[static_cast<unsigned char>(text[i])]; };
    const auto put = [&](std::uint32_t group, int count) {
        bytes[size] = static_cast<char>(group >> 16);
        bytes[size + 1] = static_cast<char>(group >> 8);
        bytes[size + 2] = static_cast<char>(group);
        size += static_cast<std::size_t>(count);
    };
    std::uint32_t group = 0;
    int inGroup = 0;
    int padded = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Four characters at a time within a line, which halves the cost; one at a time around
        // white space and padding.
        if (inGroup == 0 && padded == 0 && text.size() - i >= 4) {
            const int a = valueAt(i), b = valueAt(i + 1), c = valueAt(i + 2), d = valueAt(i + 3);
            if ((a | b | c | d) >= 0) {
                put(static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d), 3);
                i += 3;
                continue;
            }
        }
        const int value = valueAt(i);
        if (value >= 0 && padded == 0) {
            group = group << 6 | static_cast<std::uint32_t>(value);
        } else if (value == whiteSpace) {
            continue;
        } else if (value == padding && inGroup >= 2) {
            group <<= 6;
            ++padded;
        } else {
            return std::nullopt;  // not base64, or more after the padding
        }
        if (++inGroup < 4) continue;
        put(group, 3 - padded);
        inGroup = 0;
    }
    if (inGroup != 0) return std::nullopt;
    bytes.resize(size);
    return bytes;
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

// The base64 body of the first PEM block in text (any lines before it are skipped, as OpenSSL
// skips them) when that block is a certificate's, in any of the forms OpenSSL reads as one;
// nullopt when there is no such block or it has no end line.
std::optional<std::string_view> firstCertificateBody(std::string_view text) {
    constexpr std::string_view begin = "-----BEGIN ", end = "-----END ", dashes = "-----";
    if (!text.starts_with(begin)) {
        const std::size_t line = text.find("\n-----BEGIN ");
        if (line == std::string_view::npos) return std::nullopt;
        text.remove_prefix(line + 1);
    }
    const std::size_t beginLineEnd = text.find('\n');
    if (beginLineEnd == std::string_view::npos) return std::nullopt;
    std::string_view label = text.substr(begin.size(), beginLineEnd - begin.size());
    if (label.ends_with('\r')) label.remove_suffix(1);
    if (!label.ends_with(dashes)) return std::nullopt;
    label.remove_suffix(dashes.size());
    if (label != "CERTIFICATE" && label != "X509 CERTIFICATE" && label != "TRUSTED CERTIFICATE") return std::nullopt;
    const std::size_t endLine = text.find("\n-----END ", beginLineEnd);
    if (endLine == std::string_view::npos) return std::nullopt;
    const std::string_view endLabel = text.substr(endLine + 1 + end.size());
    if (!endLabel.starts_with(label) || !endLabel.substr(label.size()).starts_with(dashes)) return std::nullopt;
    return text.substr(beginLineEnd + 1, endLine - beginLineEnd);
}

// Whether der is one whole X.509 certificate in its outline (a SEQUENCE of the signed part, the
// signature's algorithm and the signature), followed by nothing or by the one SEQUENCE of trust
// settings that OpenSSL's own form adds.
bool isWholeCertificate(std::string_view der) {
    const std::optional<std::string_view> certificate = takeDerElement(der, 0x30);
    if (!certificate) return false;
    std::string_view parts = *certificate;
    if (!takeDerElement(parts, 0x30) || !takeDerElement(parts, 0x30) || !takeDerElement(parts, 0x03) ||
        !parts.empty())
        return false;
    return der.empty() || (takeDerElement(der, 0x30) && der.empty());
}

// Whether text holds a certificate where OpenSSL's lookup by hash reads one. Its structure is
// checked, not its meaning: that tells a certificate from an empty file, or one cut short or
// overwritten, at a small part of the cost of parsing it.
bool holdsPemCertificate(std::string_view text) {
    const std::optional<std::string_view> body = firstCertificateBody(text);
    if (!body) return false;
    const std::optional<std::string> der = decodeBase64(*body);
    return der && isWholeCertificate(*der);
}

// OpenSSL reads the file with the process's effective IDs, so reading it here is what tells
// whether it can. Only a regular file is opened: opening anything else can block or have effects.
bool leadsToCertificate(const std::filesystem::path& name) {
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    // Far more than a certificate takes. The file is read up to the size seen: one read.
    if (static_cast<std::uintmax_t>(target.st_size) > textFileByteLimit) return false;
    std::string text(static_cast<std::size_t>(target.st_size), '\0');
    try {
        ReadHandle file(name);
        std::size_t got = 0;
        while (got < text.size()) {
            const std::size_t n = file.readSome(text.data() + got, text.size() - got);
            if (n == 0) break;
            got += n;
        }
        text.resize(got);
    } catch (const FileError&) {
        return false;
    }
    return holdsPemCertificate(text);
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
