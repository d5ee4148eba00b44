#pragma once
// The one HTTP client of the launcher: a reused connection, server certificates checked
// against the built-in certificate authorities only, proxies from the environment.

#include <expected>
#include <memory>
#include <string>

namespace qel {

struct HttpClientOptions {
    // PEM certificate authorities to trust; empty means the set built into the launcher.
    std::string ca_bundle_pem;
};

class HttpClient {
public:
    // The error is the client's own text.
    static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qel
