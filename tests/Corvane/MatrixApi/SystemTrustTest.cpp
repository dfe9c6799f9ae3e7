#include "Corvane/MatrixApi/SystemTrust.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace corvane::matrixapi {
namespace {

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
            dir.write(name, "");
            shown += name + " ";
        }
        EXPECT_EQ(hasHashedCertificateLinks(dir.path()), c.hashed) << shown;
    }
    EXPECT_FALSE(hasHashedCertificateLinks("/nonexistent/certs"));
}

}  // namespace
}  // namespace corvane::matrixapi
