/*
 * Wraps one libcurl easy handle that create configures once and every get reuses. create runs the
 * global setup and makes the handle. It fixes the transfer settings from the options and from the
 * proxies, where the environment's win and the system's fill the gaps, and applies them before a
 * client is returned. Each get builds its own header list and aims the handle at the URL with a
 * fresh Transfer bound to the sink. It then performs the request and calls unaim_easy_handle
 * whatever happened, and transfer_outcome turns the result into the return value.
 */
#include "download/http_client.hpp"

#include "download/curl_easy.hpp"
#include "download/proxy_environment.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <curl/curl.h>
#include <exception>
#include <string_view>
#include <vector>

namespace qel {

// Anything below space, DEL and every byte of non-ASCII text fail the range check, whether char is
// signed or not, so a value cannot end a header line early: "a\r\nX: y" fails on the CR. Empty
// values and values over 1024 characters fail too.
bool is_sendable_validator(std::string_view value) {
    constexpr std::size_t longest = 1024;
    return !value.empty() && value.size() <= longest &&
           std::ranges::all_of(value, [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Held behind a unique_ptr, so the settings and error buffer handed by reference to
// configure_easy_handle keep their addresses when the client is moved.
struct HttpClient::Impl {
    EasyHandle handle;
    TransferSettings settings;
    ErrorBuffer error_text{};
};

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
    if (auto result = curl_setup(); result != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(result)));
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return std::unexpected(std::string("failed to create an HTTP handle"));
    auto impl = std::make_unique<Impl>();
    impl->settings = TransferSettings{
        .ca_bundle_pem = std::move(options.ca_bundle_pem),
        .connect_timeout = options.connect_timeout,
        .stall_timeout = options.stall_timeout,
        .min_rate_window = options.min_rate_window,
        .min_window_bytes = options.min_window_bytes,
        .document_deadline = options.document_deadline,
        .proxies = merge_system_proxies(proxies_from_environment(), platform::system_proxies()),
    };
    // Configured with the Impl's own settings and buffer rather than locals, since those live as
    // long as the client.
    if (auto result = configure_easy_handle(handle.get(), impl->settings, impl->error_text);
        result != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(result)));
    impl->handle = std::move(handle);
    return HttpClient(std::move(impl));
}

const TransferSettings& HttpClient::settings() const {
    return impl_->settings;
}

std::expected<void, HttpFailure> HttpClient::get(const Url& url, ResponseSink& sink,
                                                 const ResumeRequest* resume, Freshness freshness) {
    CURL* h = impl_->handle.get();
    std::vector<std::string> lines;
    if (resume) {
        // A line break in the value would let it add headers of its own.
        if (!is_sendable_validator(resume->if_range))
            return std::unexpected(
                HttpFailure{HttpFailure::Stage::Request, "invalid If-Range value"});
        // An open-ended range from the held offset: from = 1000 asks for "bytes=1000-", everything
        // after the first 1000 bytes.
        lines.push_back("Range: bytes=" + std::to_string(resume->from) + "-");
        lines.push_back("If-Range: " + resume->if_range);
    }
    if (freshness == Freshness::Revalidated)
        lines.emplace_back("Cache-Control: no-cache");
    HeaderList headers;
    for (const auto& line : lines) {
        // A null result leaves the list built so far untouched, and `headers` still frees it on
        // return.
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (longer == nullptr)
            return std::unexpected(
                HttpFailure{HttpFailure::Stage::Request, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
        (void)headers.release();
        // Released first: once the list is non-empty the returned head is the same list, so
        // resetting while still owning it would free the list just appended to.
        headers.reset(longer);
    }
    Transfer transfer(sink, impl_->settings);
    // Cleared per request so that text left by an earlier call is never reported for this one.
    impl_->error_text[0] = '\0';
    CURLcode result = aim_easy_handle(h, url, impl_->settings, transfer, headers.get());
    if (result == CURLE_OK)
        result = curl_easy_perform(h);
    unaim_easy_handle(h);
    return transfer_outcome(transfer, result, impl_->error_text);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because destroying a unique_ptr<Impl> needs the full
// type.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

} // namespace qel
