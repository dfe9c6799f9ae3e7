#include "Corvane/MatrixApi/SystemTrust.h"

#include "support/PseudoTerminal.h"
#include "support/SignalAtFsync.h"
#include "support/TempDir.h"
#include "support/TestTls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>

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

// The bytes of the first certificate's PEM block in pem.
std::string derOf(const std::string& pem) {
    const std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    unsigned char* data = nullptr;
    long size = 0;
    if (PEM_bytes_read_bio(&data, &size, nullptr, PEM_STRING_X509_TRUSTED, bio.get(), nullptr, nullptr) != 1)
        throw std::runtime_error("no certificate in the PEM text");
    std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    OPENSSL_free(data);
    return der;
}

// What write wrote to a memory BIO.
std::string writtenText(const std::function<void(BIO*)>& write) {
    const std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* text = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<std::size_t>(size));
}

// der in PEM form under the label, as OpenSSL writes it.
std::string armoured(const char* label, const std::string& der) {
    return writtenText([&](BIO* bio) {
        PEM_write_bio(bio, label, "", reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
    });
}

// The certificate with trust settings (for TLS servers, under a name of its own), as OpenSSL
// writes it: a "TRUSTED CERTIFICATE".
std::string withTrustSettings(const std::string& pem) {
    const std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                             X509_free);
    X509_add1_trust_object(certificate.get(), OBJ_nid2obj(NID_server_auth));
    X509_alias_set1(certificate.get(), reinterpret_cast<const unsigned char*>("corvane"), -1);
    return writtenText([&](BIO* bio) { PEM_write_bio_X509_AUX(bio, certificate.get()); });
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
// OpenSSL's lookup by hash stops at either, so then the bundle beside them is read. A file counts
// exactly where that lookup reads a certificate from it, down to the quirks of its PEM reader.
TEST(SystemTrustTest, EveryHashedNameMustLeadToACertificateForTheDirectoryToBeUsed) {
    const std::string& pem = certificatePem();
    const std::string der = derOf(pem);
    const std::string trusted = withTrustSettings(pem);
    const std::size_t endLine = pem.rfind("-----END");
    const std::size_t secondLine = pem.find('\n', pem.find('\n') + 1) + 1;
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
        // OpenSSL reads these three, and stops at the next three ("bad end line", "not proc
        // type": a blank line ends the headers of a block, "no start line": a line that starts
        // with a NUL ends its reading of the file).
        {"trusted.pem", trusted},
        {"old-label.pem", relabelled(pem, "X509 CERTIFICATE")},
        {"crlf.pem", [&] {
             std::string text;
             for (const char c : pem) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return text;
         }()},
        {"end-line-and-more.pem", pem.substr(0, pem.size() - 1) + "# the test CA\n"},
        {"blank-line.pem", pem.substr(0, secondLine) + "\n" + pem.substr(secondLine)},
        {"nul-led-line.pem", std::string("\0 comment\n", 10) + pem},
        // A certificate block after a block of another kind, which OpenSSL skips.
        {"after-crl.pem", relabelled(pem, "X509 CRL") + pem},
        // After a certificate OpenSSL reads trust settings with their own reader, and ignores
        // what follows them.
        {"trusted-and-more.pem", armoured("TRUSTED CERTIFICATE", derOf(trusted) + std::string("\x05\x00", 2))},
        {"unreadable-trust.pem", armoured("TRUSTED CERTIFICATE", der + std::string("\x30\x03\x02\x01\x05", 5))},
        // The same in the form OpenSSL writes, which the check decodes itself.
        {"canonical-unreadable-trust.pem", armoured("CERTIFICATE", der + std::string("\x30\x03\x02\x01\x05", 5))},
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
             {"a certificate with trust settings", {{"002c0b4f.0", "trusted.pem"}}, true},
             {"a certificate under its old label", {{"002c0b4f.0", "old-label.pem"}}, true},
             {"a certificate with CR LF line ends", {{"002c0b4f.0", "crlf.pem"}}, true},
             {"text after the end line's dashes", {{"002c0b4f.0", "end-line-and-more.pem"}}, false},
             {"a blank line inside the body", {{"002c0b4f.0", "blank-line.pem"}}, false},
             {"a line that starts with NUL before the certificate", {{"002c0b4f.0", "nul-led-line.pem"}}, false},
             {"a certificate after a revocation list", {{"002c0b4f.0", "after-crl.pem"}}, true},
             {"trust settings and bytes after them", {{"002c0b4f.0", "trusted-and-more.pem"}}, true},
             {"trust settings OpenSSL cannot read", {{"002c0b4f.0", "unreadable-trust.pem"}}, false},
             {"a canonical certificate and bytes that are not trust settings",
              {{"002c0b4f.0", "canonical-unreadable-trust.pem"}},
              false},
         }) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir("corvane-trust");
        for (const auto& [name, content] : files) dir.write(name, content);
        std::filesystem::create_directory(dir / "sub");
        for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
        EXPECT_EQ(holdsCertificatesByHash(dir.path()), c.hashed);
        // libcurl would report what OpenSSL left queued as the cause of its own next failure.
        EXPECT_EQ(ERR_peek_error(), 0ul);
    }
}

// The certificate's name in a directory for OpenSSL's lookup by hash.
std::string hashedNameOf(const std::string& pem) {
    const std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                             X509_free);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
    return name;
}

// Whether OpenSSL's lookup by hash, as TLS verification makes it, finds a certificate of the
// subject of pem in the directory.
bool lookupFinds(const std::filesystem::path& directory, const std::string& pem) {
    const std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    const std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                             X509_free);
    const std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    X509_LOOKUP_add_dir(lookup, directory.c_str(), X509_FILETYPE_PEM);
    const std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), nullptr, nullptr);
    const std::unique_ptr<X509_OBJECT, void (*)(X509_OBJECT*)> found(
        X509_STORE_CTX_get_obj_by_subject(context.get(), X509_LU_X509, X509_get_subject_name(certificate.get())),
        X509_OBJECT_free);
    ERR_clear_error();
    return found != nullptr;
}

// The DER that OpenSSL's PEM reader takes from the file, read through a stream as its lookup
// reads it; nullopt when it takes none.
std::optional<std::string> derReadFrom(const std::filesystem::path& file) {
    const std::unique_ptr<BIO, int (*)(BIO*)> in(BIO_new_file(file.c_str(), "r"), BIO_free);
    unsigned char* data = nullptr;
    long size = 0;
    char noPassword[] = "";
    const bool read = PEM_bytes_read_bio(&data, &size, nullptr, PEM_STRING_X509_TRUSTED, in.get(), nullptr, noPassword) == 1;
    ERR_clear_error();
    if (!read) return std::nullopt;
    std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    OPENSSL_free(data);
    return der;
}

// The check and OpenSSL's lookup agree on every small change of a certificate file that leaves
// its DER whole or makes OpenSSL's reader refuse it: a byte replaced, removed or added anywhere,
// text after it. (A change that OpenSSL decodes to other DER is left out: the check looks at the
// outline of the DER only, and a lookup by subject would miss a changed name.)
TEST(SystemTrustTest, TheCheckAgreesWithOpenSslsLookupOnEverySmallChangeOfAFile) {
    const std::string& pem = certificatePem();
    const std::string der = derOf(pem);
    const std::string name = hashedNameOf(pem);
    std::vector<std::string> variants;
    for (std::size_t at = 0; at <= pem.size(); ++at) {
        for (const char c : {'\0', '\n', '\r', ' ', '=', '-', 'A', '#'}) {
            variants.push_back(pem.substr(0, at) + c + pem.substr(at));  // added
            if (at < pem.size()) variants.push_back(pem.substr(0, at) + c + pem.substr(at + 1));  // replaced
        }
        if (at < pem.size()) variants.push_back(pem.substr(0, at) + pem.substr(at + 1));  // removed
    }
    variants.push_back(pem + pem);
    variants.push_back(pem + "-----BEGIN CERTIFICATE-----\n");
    e2e::TempDir dir("corvane-trust");
    std::size_t compared = 0;
    for (const std::string& variant : variants) {
        dir.write(name, variant);
        const std::optional<std::string> read = derReadFrom(dir / name);
        if (read && *read != der) continue;
        ++compared;
        ASSERT_EQ(holdsCertificatesByHash(dir.path()), lookupFinds(dir.path(), pem)) << variant;
    }
    EXPECT_GT(compared, variants.size() / 2);
}

// A hashed name is looked at and then opened. A terminal put in its place in between must not
// become the controlling terminal of a daemon that leads its session without one: the check reads
// no certificate from it, and the daemon neither waits for whoever types there nor ends when it
// closes. A FIFO put there never holds the start waiting for a writer.
TEST(SystemTrustTest, AHashedNameThatTurnsIntoATerminalOrAFifoNeitherTakesNorWaits) {
    e2e::TempDir dir("corvane-trust");
    dir.write("ca.pem", certificatePem());
    const std::filesystem::path name = dir / "002c0b4f.0";
    const testing::PseudoTerminal terminal;
    const std::filesystem::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& swapped : {std::filesystem::path(terminal.path()), fifo}) {
        SCOPED_TRACE(swapped.string());
        std::filesystem::remove(name);
        std::filesystem::create_symlink("ca.pem", name);
        const testing::SignalledRun run = testing::runActingAtFirstOpen(
            [&] {
                ::alarm(10);  // an open that waits for a FIFO's writer ends the child, and the test fails
                if (!testing::leadSessionWithoutTerminal()) return 3;
                const bool hashed = holdsCertificatesByHash(dir.path());
                return testing::hasControllingTerminal() ? 1 : hashed ? 4 : 0;
            },
            name.string(),
            [&] {
                std::filesystem::remove(name);
                std::filesystem::create_symlink(swapped, name);
            });
        ASSERT_TRUE(run.signalled);
        // 1: the terminal was taken; 4: a certificate was found in it.
        EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) << run.waitStatus;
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
