#pragma once
// How every transfer of the launcher is made, whoever drives it (the blocking client, or the
// multi handle that fetches ahead): one set-up of an easy handle, one reading of the response
// head, one translation of the outcome into HttpFailure. Internal to the download module.

#include "download/http_client.hpp"
#include "platform/proxy_settings.hpp"
#include "url.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// libcurl's process-wide set-up, done once before the first handle exists.
CURLcode curl_setup();

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What every handle of one client is configured with.
struct TransferSettings {
    std::string ca_bundle_pem; // empty: the built-in set
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds stall_timeout{60};
    std::chrono::milliseconds min_rate_window{60'000};
    std::uint64_t min_window_bytes = 1024;
    std::chrono::milliseconds document_deadline{60'000};
    ProxySettings proxies;
};

using ErrorBuffer = std::array<char, CURL_ERROR_SIZE>;

// How fast a transfer goes: the bytes received in a window sliding over the last
// `window`, counted from the first byte on.
class RateWindow {
public:
    using Clock = std::chrono::steady_clock;
    RateWindow(std::chrono::milliseconds window, std::uint64_t min_bytes)
        : window_(window), min_bytes_(min_bytes) {}

    void received(std::uint64_t bytes, Clock::time_point now);
    // Measures again from the next byte on: the time the sink took over a head is not the host's.
    void restart();
    // True once a whole window since the first byte has passed with fewer than the minimum.
    bool too_slow(Clock::time_point now);

    std::chrono::milliseconds window() const { return window_; }
    std::uint64_t min_bytes() const { return min_bytes_; }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t total;
    };
    std::chrono::milliseconds window_;
    std::uint64_t min_bytes_;
    std::uint64_t total_ = 0;
    // Totals at points in time, oldest first, a few per window: the front is the latest one at
    // or before the window's start.
    std::deque<Sample> samples_;
};

// One GET in flight: the sink and what the header lines said so far.
struct Transfer {
    Transfer(ResponseSink& sink, const TransferSettings& settings)
        : sink(sink), stall_timeout(settings.stall_timeout),
          rate(settings.min_rate_window, settings.min_window_bytes), time_limit(sink.time_limit()) {
    }

    ResponseSink& sink;
    std::chrono::seconds stall_timeout;
    RateWindow rate;
    std::optional<std::chrono::milliseconds> time_limit;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_received = started;
    enum class Timeout { None, Stalled, TooSlow, PastDeadline };
    Timeout timed_out = Timeout::None;
    ResponseHead head;
    bool chunked = false;
    bool reading_head = false;
    bool head_delivered = false;
    bool stopped = false;
    std::string exception_text;

    bool deliver_head();
    // One line of a response head, as libcurl hands them over (CONNECT responses suppressed).
    bool on_header_line(std::string_view line);
};

// Everything that does not change from one request to the next. `error_text` must outlive the
// handle's use.
CURLcode configure_easy_handle(CURL* handle, const TransferSettings& settings,
                               ErrorBuffer& error_text);

// Points the handle at `url` for one GET delivering to `transfer`, with `headers` (none: no
// header of our own).
CURLcode aim_easy_handle(CURL* handle, const Url& url, const TransferSettings& settings,
                         Transfer& transfer, curl_slist* headers);

// Nothing of the last request may reach a later one.
void unaim_easy_handle(CURL* handle);

// What a finished transfer amounts to, from libcurl's `result` and the handle's error text.
std::expected<void, HttpFailure> transfer_outcome(Transfer& transfer, CURLcode result,
                                                  const ErrorBuffer& error_text);

} // namespace qel
