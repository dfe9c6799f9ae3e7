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

}  // namespace corvane::e2e
