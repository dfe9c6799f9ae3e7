#pragma once
// Where the HTTPS transport finds the CA certificates that the system trusts.
//
// Reading the whole system bundle into OpenSSL costs more than a TLS handshake and the request
// together, on every run. A directory of certificates named by subject hash (Debian's
// /etc/ssl/certs, kept by update-ca-certificates) lets OpenSSL read only the CA a peer's chain
// needs, when it needs it. So the transport looks CAs up there when the directory has such
// names, and reads the bundle otherwise. Either way it trusts exactly the system's store.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::matrixapi {

// True when the directory holds at least one name of a certificate looked up by subject hash:
// eight lower-case hexadecimal digits, a point and a decimal number ("5ed36f99.0"). False for a
// directory that cannot be read or does not exist.
bool hasHashedCertificateLinks(const std::filesystem::path& directory);

// libcurl's built-in CA directory when it holds hashed names, so that the bundle need not be read;
// nullopt when libcurl has no such directory or it holds none, and the bundle is read instead.
// Throws TransportError when libcurl cannot be initialised.
std::optional<std::string> onDemandCaDirectory();

}  // namespace corvane::matrixapi
