/*
 * Checks what the client trusts over TLS. A certificate from an unknown authority is refused
 * before any request reaches the server. Trust named by SSL_CERT_FILE, SSL_CERT_DIR or
 * CURL_CA_BUNDLE is not used by a client made with empty options. An OpenSSL configuration named
 * by OPENSSL_CONF has no effect. The built-in root bundle holds a public-sized set.
 */
#include "download_fixture.hpp"
#include "platform/platform.hpp"
#include "qel/resources/ca_bundle.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <thread>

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
    // No recorded request shows the handshake failed before any HTTP request line was sent.
    EXPECT_THAT(impostor.requests(), IsEmpty());
}

TEST_F(DownloadTls, TheBuiltInAuthoritiesAreTheOnlyOnesTrustedByDefault) {
    // The system's trust settings point at the test authority; the launcher must not care.
    TempDir dir;
    std::ofstream(dir / "ca.pem", std::ios::binary) << certs.ca_pem;
    ScopedEnvironment environment{{"SSL_CERT_FILE", (dir / "ca.pem").string()},
                                  {"SSL_CERT_DIR", dir.path().string()},
                                  {"CURL_CA_BUNDLE", (dir / "ca.pem").string()}};
    // Empty options, unlike the fixture's client built from certs.client_options(), so the test
    // authority is reachable only through the planted environment variables.
    HttpClient built_in = make_client({});
    server.respond("/status.json", {.body = "{}"});

    auto bytes = download_bytes(built_in, url("/status.json"));

    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    EXPECT_THAT(server.requests(), IsEmpty());
}

// OpenSSL's configuration is process-wide and read once, so a process of its own starts as the
// launcher does and fetches with a planted configuration that, if read, leaves TLS nothing in
// common with the server: TLS 1.3 only, with a cipher suite servers do not enable.
TEST_F(DownloadTls, NoOpenSslConfigurationFileIsRead) {
    TempDir dir;
    std::ofstream(dir / "ca.pem", std::ios::binary) << certs.ca_pem;
    std::ofstream(dir / "planted.cnf", std::ios::binary) << "openssl_conf = planted\n"
                                                            "[planted]\n"
                                                            "ssl_conf = planted_ssl\n"
                                                            "[planted_ssl]\n"
                                                            "system_default = planted_tls\n"
                                                            "[planted_tls]\n"
                                                            "MinProtocol = TLSv1.3\n"
                                                            "Ciphersuites = "
                                                            "TLS_AES_128_CCM_8_SHA256\n";
    server.respond("/status.json", {.body = "{\"Online\"}"});
    ScopedEnvironment environment{{"OPENSSL_CONF", (dir / "planted.cnf").string()}};
    const std::string arguments[] = {"fetch", server.url("/status.json"), (dir / "ca.pem").string(),
                                     (dir / "outcome.txt").string()};
    // The probe runs as a separate, detached process, so its result comes back only through the
    // first line it writes to outcome.txt.
    ASSERT_TRUE(platform::start_detached_process(QEL_TEST_PROBE, arguments));

    std::string outcome;
    // Polls up to 600 times at 50 ms, about 30 seconds, and stops at the first non-empty line; if
    // the probe never writes one, outcome stays empty and the check below fails.
    for (int i = 0; i < 600 && outcome.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(dir / "outcome.txt");
        std::getline(in, outcome);
    }
    // The served body {"Online"} is 10 bytes, so this line means the fetch succeeded despite the
    // planted TLS 1.3-only configuration.
    EXPECT_EQ(outcome, "fetched 10 bytes");
}

TEST(BuiltInAuthorities, HoldThePublicRootSet) {
    auto bundle = resources::ca_bundle();
    std::string_view text(reinterpret_cast<const char*>(bundle.data()), bundle.size());
    std::size_t count = 0;
    // Each search restarts one character past the previous match, so every BEGIN marker is counted
    // exactly once.
    for (auto at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++count;
    EXPECT_GT(count, 100u);
    // The bundle must end on a complete certificate followed by a newline, not on a truncated one.
    EXPECT_TRUE(text.ends_with("-----END CERTIFICATE-----\n"));
}

} // namespace
} // namespace qel::test
