#pragma once
// Throwaway TLS material made at test time: a certificate authority that nothing on the
// machine trusts, and server certificates it signs. Everything is PEM text.

#include <memory>
#include <string>
#include <vector>

namespace corvane::e2e {

struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName = "corvane test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;

    const std::string& certificatePem() const { return certificatePem_; }

    // A leaf certificate for TLS servers, valid for two days for the given names and addresses.
    TlsIdentity issueServerCertificate(const std::vector<std::string>& dnsNames,
                                       const std::vector<std::string>& ipAddresses) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificatePem_;
};

// The name under which OpenSSL looks a CA up in a hashed certificate directory: the eight
// lower-case hexadecimal digits of its subject's hash, as `openssl x509 -subject_hash` prints it.
std::string subjectHashOf(const std::string& certificatePem);

}  // namespace corvane::e2e
