#pragma once
// What the transfer tests share: certificates, a local HTTPS server, a client trusting it, and
// a log of progress calls.

#include "download/download.hpp"
#include "support/https_server.hpp"
#include "support/scoped_environment.hpp"
#include "support/test_ca.hpp"
#include "url.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::test {

inline HttpClient make_client(HttpClientOptions options) {
    auto client = HttpClient::create(std::move(options));
    if (!client)
        throw std::runtime_error("HttpClient::create: " + client.error());
    return std::move(*client);
}

inline Url parse_url(const std::string& text) {
    auto url = Url::parse(text);
    if (!url)
        throw std::runtime_error("Url::parse(" + text + "): " + url.error());
    return *url;
}

struct ProgressCall {
    std::uint64_t received;
    std::optional<std::uint64_t> announced;
    bool operator==(const ProgressCall&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const ProgressCall& call) {
        os << call.received << "/";
        return call.announced ? os << *call.announced : os << "none";
    }
};

// A slate without proxy variables in either letter case, for tests that set their own.
inline ScopedEnvironment without_proxy_variables() {
    return ScopedEnvironment{{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                             {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                             {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
}

class DownloadTest : public ::testing::Test {
protected:
    TestCertificates certs = TestCertificates::create();
    HttpsTestServer server{certs.server};
    // Declared after the server, so its connections close before the server stops.
    HttpClient client = make_client(certs.client_options());
    std::vector<ProgressCall> calls;
    ProgressObserver record = [this](std::uint64_t received,
                                     std::optional<std::uint64_t> announced) {
        calls.push_back({received, announced});
    };

    Url url(std::string_view path) const { return parse_url(server.url(path)); }
};

} // namespace qel::test
