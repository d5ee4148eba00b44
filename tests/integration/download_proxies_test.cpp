/*
 * Checks that a client reads the proxy environment variables when it is created and routes its
 * requests by them. A plain-HTTP test server stands in as the proxy and records what it is asked.
 * Each test layers its own ScopedEnvironment over the fixture's cleared slate, creates a client
 * afterwards, and compares the proxy's and the origin server's request logs.
 */
#include "download_fixture.hpp"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;
using Kind = TransferError::Kind;

// Each test sets the proxy variables it needs over a clean slate and then creates its client,
// which reads them.
class DownloadProxies : public DownloadTest {
protected:
    // Clears all six proxy variables for the fixture's lifetime, before any test sets its own.
    ScopedEnvironment clean = without_proxy_variables();
    HttpsTestServer proxy{PlainHttp{}};
    // Built from the proxy's actual port, which is known only once it is listening.
    std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
};

TEST_F(DownloadProxies, UpperCaseHttpProxyCarriesHttpUrls) {
    ScopedEnvironment environment{{"HTTP_PROXY", proxy_address}};
    // Created after the environment is set, since the client reads the variables only then.
    HttpClient proxied = make_client(certs.client_options());
    proxy.respond("/qelpatch/vasta10/meta/status.json", {.body = R"({"status":"Online"})"});

    // A .invalid host cannot resolve, so success shows the proxy carried the request.
    auto bytes = download_bytes(
        proxied, parse_url("http://patch.invalid/qelpatch/vasta10/meta/status.json"));

    ASSERT_TRUE(bytes) << bytes.error().display_text();
    ASSERT_THAT(proxy.requests(), SizeIs(1));
    // A proxied HTTP request names the whole URL as its target and keeps the original host in
    // Host.
    EXPECT_EQ(proxy.requests()[0].target, "http://patch.invalid/qelpatch/vasta10/meta/status.json");
    EXPECT_EQ(proxy.requests()[0].header("Host"), "patch.invalid");
}

TEST_F(DownloadProxies, HttpsProxyTunnelsHttpsUrls) {
    ScopedEnvironment environment{{"HTTPS_PROXY", proxy_address}};
    HttpClient proxied = make_client(certs.client_options());

    // This proxy refuses every tunnel, so the request fails, but it was asked.
    auto bytes = download_bytes(proxied, url("/x"));

    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    ASSERT_THAT(proxy.requests(), SizeIs(1));
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    // The tunnel request names the origin server's host, and the origin server itself never sees a
    // request.
    EXPECT_EQ(proxy.requests()[0].target, server.host());
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(DownloadProxies, NoProxyHostsAreReachedDirectly) {
    // The lowercase https_proxy is set, but the NO_PROXY list must keep this request off the
    // proxy.
    ScopedEnvironment environment{{"https_proxy", proxy_address},
                                  {"NO_PROXY", "example.invalid,localhost"}};
    HttpClient proxied = make_client(certs.client_options());
    server.respond("/x", {.body = "direct"});

    auto bytes = download_bytes(proxied, url("/x"));

    ASSERT_TRUE(bytes) << bytes.error().display_text();
    EXPECT_THAT(proxy.requests(), IsEmpty());
}

TEST_F(DownloadProxies, AnHttpProxyDoesNotCarryHttpsUrls) {
    // Both spellings of the HTTP variable are set, yet an https URL must go directly to the
    // server.
    ScopedEnvironment environment{{"HTTP_PROXY", proxy_address}, {"http_proxy", proxy_address}};
    HttpClient proxied = make_client(certs.client_options());
    server.respond("/x", {.body = "direct"});

    auto bytes = download_bytes(proxied, url("/x"));

    ASSERT_TRUE(bytes) << bytes.error().display_text();
    EXPECT_THAT(proxy.requests(), IsEmpty());
}

} // namespace
} // namespace qel::test
