/*
 * Keeps HttpClient's state behind a pointer to Impl, which holds only the options the client was
 * created with. create always succeeds here, and the move operations and destructor are defined in
 * this file, where Impl is complete.
 */
#include "patcher/download/http_client.hpp"

namespace qel {

// Placeholder until transfers exist.
struct HttpClient::Impl {
    HttpClientOptions options;
};

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
    return HttpClient(std::make_unique<Impl>(Impl{std::move(options)}));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

} // namespace qel
