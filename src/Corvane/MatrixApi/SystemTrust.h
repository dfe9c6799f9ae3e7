#pragma once
// Where the HTTPS transport finds the CA certificates that the system trusts.
//
// Reading the whole system bundle into OpenSSL costs more than a TLS handshake and the request
// together, on every run. A directory of certificates named by subject hash (Debian's
// /etc/ssl/certs, kept by update-ca-certificates) lets OpenSSL read only the CA a peer's chain
// needs, when it needs it. So the transport looks CAs up there when the directory's hashed names
// lead to certificates, and reads the bundle otherwise. Either way it trusts exactly the system's
// store.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::matrixapi {

// Whether CAs may be looked up in the directory by subject hash: true when it holds at least one
// hashed name and every such name leads to a certificate.
// - A hashed name is eight lower-case hexadecimal digits, a point and a decimal number
//   ("5ed36f99.0").
// - Names of revocation lists ("5ed36f99.r0") are not looked at.
// - A name leads, through any links, to a regular file that this process may read.
// - OpenSSL's own PEM reader, used as its lookup by hash uses it, finds a certificate's block in
//   the file: "CERTIFICATE", "X509 CERTIFICATE" or "TRUSTED CERTIFICATE".
// - Blocks of other kinds before that block are skipped.
// - The block's bytes are a whole certificate, checked by its DER structure, not parsed.
// - After the certificate comes nothing, or trust settings that OpenSSL reads.
//
// False:
// - when one name dangles: a copy of the directory without the files its links point to lacks CAs
//   that the bundle has;
// - when one leads to anything but a regular file that this process may read;
// - when one leads to a file larger than textFileByteLimit (1 MiB);
// - when one leads to a file that OpenSSL reads no certificate from: an empty file, one cut short
//   by a failed update, or text its PEM reader refuses (OpenSSL's lookup stops there);
// - for a directory that cannot be read or does not exist.
//
// Each file is opened once, never as the controlling terminal, and read through that descriptor.
// It is opened without waiting, so a FIFO at a hashed name never holds the check; OpenSSL's own
// lookup opens the name blocking when a handshake needs its CA, but only root can put one there.
// Leaves nothing on OpenSSL's error queue.
bool holdsCertificatesByHash(const std::filesystem::path& directory);

// libcurl's built-in CA directory when it holds certificates by hash, so that the bundle need not
// be read; nullopt when libcurl has no such directory or it does not hold them, and libcurl's
// defaults are left instead: the bundle is read, and the directory still looked in for a CA the
// bundle lacks. Throws TransportError when libcurl cannot be initialised.
std::optional<std::string> onDemandCaDirectory();

}  // namespace corvane::matrixapi
