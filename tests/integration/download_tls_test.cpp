#include "download_fixture.hpp"
#include "qel/resources/ca_bundle.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::IsEmpty;
using Kind = TransferError::Kind;

using DownloadTls = DownloadTest;

TEST_F(DownloadTls, AServerCertificateFromAnUntrustedAuthorityIsRefused) {
    HttpsTestServer impostor(certs.untrusted_server);
    impostor.respond("/status.json", {.body = "{}"});

    auto bytes = download_bytes(client, parse_url(impostor.url("/status.json")));

    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    EXPECT_THAT(bytes.error().display_text(), ::testing::HasSubstr("certificate"));
    EXPECT_THAT(impostor.requests(), IsEmpty());
}

TEST_F(DownloadTls, TheBuiltInAuthoritiesAreTheOnlyOnesTrustedByDefault) {
    // The system's trust settings point at the test authority; the launcher must not care.
    TempDir dir;
    std::ofstream(dir / "ca.pem", std::ios::binary) << certs.ca_pem;
    ScopedEnvironment environment{{"SSL_CERT_FILE", (dir / "ca.pem").string()},
                                  {"SSL_CERT_DIR", dir.path().string()},
                                  {"CURL_CA_BUNDLE", (dir / "ca.pem").string()}};
    HttpClient built_in = make_client({});
    server.respond("/status.json", {.body = "{}"});

    auto bytes = download_bytes(built_in, url("/status.json"));

    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST(BuiltInAuthorities, HoldThePublicRootSet) {
    auto bundle = resources::ca_bundle();
    std::string_view text(reinterpret_cast<const char*>(bundle.data()), bundle.size());
    std::size_t count = 0;
    for (auto at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++count;
    EXPECT_GT(count, 100u);
    EXPECT_TRUE(text.ends_with("-----END CERTIFICATE-----\n"));
}

} // namespace
} // namespace qel::test
