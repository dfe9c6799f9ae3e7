/*
 * Builds a self-signed authority and signs server certificates with its key, all in memory through
 * OpenSSL. Both kinds start from newCertificate, then get an issuer, extensions and last the
 * signature, since signing covers everything set before it. OpenSSL objects are held by owning
 * pointers, and failures that are checked end in failSsl, which throws with the queued error text.
 */
#include "support/TestTls.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace corvane::e2e {

namespace {

// Reports the oldest queued error and clears the rest, so that a later failure does not show a
// stale one.
[[noreturn]] void failSsl(const std::string& what) {
    unsigned long code = ERR_get_error();
    char text[256] = "no OpenSSL error queued";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error("test TLS material: " + what + ": " + text);
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) failSsl("key generation");
    return key;
}

// value is in OpenSSL's configuration syntax; ctx supplies the certificates that values such as
// "hash" and "keyid" are worked out from.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) failSsl("extension " + value);
    int ok = X509_add_ext(cert, ext, -1);
    // X509_add_ext adds a copy, so this one is freed whether or not adding succeeded.
    X509_EXTENSION_free(ext);
    if (ok != 1) failSsl("adding extension " + value);
}

// A certificate with the common subject fields set, not yet extended or signed.
CertPtr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
    CertPtr cert(X509_new());
    if (!cert) failSsl("X509_new");
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // Random serials keep certificates of concurrent test runs apart.
    BIGNUM* serial = BN_new();
    // At 63 bits the serial is non-negative and fits in eight bytes.
    if (serial == nullptr || BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) == nullptr) {
        BN_free(serial);
        failSsl("serial number");
    }
    BN_free(serial);
    // Starts an hour in the past, so that a slightly slow clock still accepts the certificate, and
    // ends 172,800 seconds from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
    if (X509_set_pubkey(cert.get(), subjectKey) != 1) failSsl("public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                   0) != 1) {
        failSsl("subject name");
    }
    return cert;
}

std::string certificateToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) failSsl("PEM certificate");
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before the BIO is freed
    // on return.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string keyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key is written unencrypted and can be loaded without a passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        failSsl("PEM key");
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestCertificateAuthority::Keys {
    KeyPtr key;
    CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->cert = newCertificate(keys_->key.get(), commonName);
    X509* cert = keys_->cert.get();
    // Issuer and subject are the same name, and the certificate is signed with its own key: a
    // self-signed root.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    // "hash" is computed from the public key, which newCertificate has already set. Server
    // certificates refer to this identifier.
    addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    if (X509_sign(cert, keys_->key.get(), EVP_sha256()) == 0) failSsl("signing the CA");
    certificatePem_ = certificateToPem(cert);
}

// These are defaulted here, where Keys is complete, because unique_ptr must be able to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;

// Makes a fresh key for each call, and signs with the authority's key, not the new one. The
// authority itself is unchanged.
TlsIdentity TestCertificateAuthority::issueServerCertificate(const std::vector<std::string>& dnsNames,
                                                             const std::vector<std::string>& ipAddresses) const {
    KeyPtr key = newKey();
    std::string commonName = dnsNames.empty() ? (ipAddresses.empty() ? "server" : ipAddresses.front())
                                              : dnsNames.front();
    CertPtr cert = newCertificate(key.get(), commonName);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, keys_->cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    // Copies the authority's key identifier, and fails if it has none, so the authority must carry
    // that extension.
    addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    std::string altNames;
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about the temporaries
    // of a concatenated form.
    auto addName = [&altNames](const char* kind, const std::string& name) {
        if (!altNames.empty()) altNames += ',';
        altNames += kind;
        altNames += name;
    };
    for (const auto& dns : dnsNames) addName("DNS:", dns);
    for (const auto& ip : ipAddresses) addName("IP:", ip);
    if (!altNames.empty()) addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);
    if (X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) == 0) failSsl("signing a server certificate");
    return TlsIdentity{certificateToPem(cert.get()), keyToPem(key.get())};
}

std::string subjectHashOf(const std::string& certificatePem) {
    // The BIO reads straight from the string's memory without copying, so the string must outlive
    // it.
    BioPtr bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) failSsl("reading a PEM certificate");
    char hash[16];
    // Padding to eight digits keeps leading zeros: a hash of 0x1a2b gives "00001a2b".
    std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(cert.get()));
    return hash;
}

}  // namespace corvane::e2e
