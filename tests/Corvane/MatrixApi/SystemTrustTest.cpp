#include "Corvane/MatrixApi/SystemTrust.h"

#include "support/TempDir.h"
#include "support/TestTls.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace corvane::matrixapi {
namespace {

// A CA certificate as OpenSSL writes it, made once for every test here.
const std::string& certificatePem() {
    static const e2e::TestCertificateAuthority ca;
    return ca.certificatePem();
}

// The PEM text with its begin and end lines naming another kind of content.
std::string relabelled(std::string pem, std::string_view label) {
    constexpr std::string_view certificate = "CERTIFICATE";
    for (std::size_t at = 0; (at = pem.find(certificate, at)) != std::string::npos; at += label.size())
        pem.replace(at, certificate.size(), label);
    return pem;
}

// Only names OpenSSL looks certificates up by count; anything else means the bundle is read.
TEST(SystemTrustTest, OnlyCertificateNamesByHashMakeADirectoryHashed) {
    struct Case {
        std::vector<std::string> names;
        bool hashed;
    };
    for (const Case& c : std::vector<Case>{
             {{}, false},
             {{"ca-certificates.crt", "GlobalSign_Root_R46.pem"}, false},
             {{"ca-certificates.crt", "002c0b4f.0"}, true},
             {{"002c0b4f.12"}, true},
             {{"002c0b4f.r0"}, false},  // a revocation list
             {{"002C0B4F.0", "002c0b4.0", "002c0b4f.", "002c0b4f.0.pem", "x02c0b4f.0"}, false},
         }) {
        e2e::TempDir dir("corvane-trust");
        std::string shown;
        for (const std::string& name : c.names) {
            dir.write(name, certificatePem());
            shown += name + " ";
        }
        EXPECT_EQ(holdsCertificatesByHash(dir.path()), c.hashed) << shown;
    }
    EXPECT_FALSE(holdsCertificatesByHash("/nonexistent/certs"));
}

// Debian's hashed names are links into another tree; a copy of the directory without that tree
// keeps names that lead nowhere, and a failed update can leave a file that holds no certificate.
// OpenSSL's lookup by hash stops at either, so then the bundle beside them is read.
TEST(SystemTrustTest, EveryHashedNameMustLeadToACertificateForTheDirectoryToBeUsed) {
    const std::string& pem = certificatePem();
    const std::size_t endLine = pem.rfind("-----END");
    std::string garbage(1024, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 151 % 256);
    const std::vector<std::pair<std::string, std::string>> files{
        {"ca-certificates.crt", "bundle"},
        {"ca.pem", pem},
        {"other.pem", pem},
        {"described.pem", "subject=CN = corvane test CA\n" + pem},
        {"empty.pem", ""},
        {"cut.pem", pem.substr(0, pem.size() / 2)},
        // the last line of its body lost
        {"short.pem", pem.substr(0, pem.rfind('\n', endLine - 2) + 1) + pem.substr(endLine)},
        {"garbage.pem", garbage},
        // A revocation list's outline is a certificate's: only its PEM label tells them apart.
        {"crl.pem", relabelled(pem, "X509 CRL")},
        // "not a certificate" in base64
        {"armoured.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"},
    };
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        bool hashed;
    };
    for (const Case& c : std::vector<Case>{
             {"links to files", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "other.pem"}}, true},
             {"a link to a link to a file", {{"002c0b4f.0", "again.pem"}, {"again.pem", "ca.pem"}}, true},
             {"a dangling name that is not hashed", {{"002c0b4f.0", "ca.pem"}, {"stale.pem", "missing.pem"}}, true},
             {"every hashed name dangles", {{"002c0b4f.0", "missing.pem"}, {"02265526.0", "/usr/share/none.crt"}}, false},
             {"one of them dangles", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "missing.pem"}}, false},
             {"a link to a directory", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "sub"}}, false},
             {"a link to a device", {{"002c0b4f.0", "/dev/null"}}, false},
             {"a loop", {{"002c0b4f.0", "02265526.0"}, {"02265526.0", "002c0b4f.0"}}, false},
             {"a certificate after other text", {{"002c0b4f.0", "described.pem"}}, true},
             {"an empty file", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "empty.pem"}}, false},
             {"a certificate cut short", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "cut.pem"}}, false},
             {"a certificate that lost a line of its body", {{"002c0b4f.0", "short.pem"}}, false},
             {"a file of anything else", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "garbage.pem"}}, false},
             {"a certificate's armour around other text", {{"002c0b4f.0", "armoured.pem"}}, false},
             {"a revocation list at a certificate's name", {{"002c0b4f.0", "ca.pem"}, {"02265526.0", "crl.pem"}}, false},
             {"a revocation list at its own name", {{"002c0b4f.0", "ca.pem"}, {"002c0b4f.r0", "crl.pem"}}, true},
         }) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir("corvane-trust");
        for (const auto& [name, content] : files) dir.write(name, content);
        std::filesystem::create_directory(dir / "sub");
        for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
        EXPECT_EQ(holdsCertificatesByHash(dir.path()), c.hashed);
    }
}

// OpenSSL could not read a certificate that only root may read, for a bot run by another user.
TEST(SystemTrustTest, AHashedNameTheProcessMayNotReadLeavesTheBundle) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's identity";
    for (const auto& [mode, hashed] : {std::pair{std::filesystem::perms{0644}, true}, {std::filesystem::perms{0600}, false}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        e2e::TempDir dir("corvane-trust");
        std::filesystem::permissions(dir.path(), std::filesystem::perms{0755});
        std::filesystem::permissions(dir.write("ca.pem", certificatePem()), mode);
        std::filesystem::create_symlink("ca.pem", dir / "002c0b4f.0");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::seteuid(65534) != 0) ::_exit(3);  // nobody
            ::_exit(holdsCertificatesByHash(dir.path()) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (hashed ? 1 : 0)) << status;
    }
}

}  // namespace
}  // namespace corvane::matrixapi
