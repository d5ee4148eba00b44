/*
 * Shared libcurl plumbing for every GET. configure_easy_handle sets the per-client options and
 * installs three callbacks. aim_easy_handle binds the handle to one URL, Transfer and header list
 * before a perform, and unaim_easy_handle clears those bindings afterwards. While libcurl runs,
 * header_callback feeds Transfer::on_header_line, which builds a ResponseHead and hands it to the
 * sink once; write_callback passes body pieces on; progress_callback checks stall, deadline and
 * rate. The callbacks only record in the Transfer why they stopped, and transfer_outcome reads
 * those records afterwards.
 */
#include "download/curl_easy.hpp"

#include "qel/resources/ca_bundle.hpp"

#include <charconv>
#include <exception>

namespace qel {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Accepts only a whole run of decimal digits that fits in 64 bits: "", "12a" and values past
// 2^64-1 give nullopt.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "bytes first-last/complete" or "bytes first-last/*"; anything else is no range.
std::optional<ContentRange> parse_content_range(std::string_view value) {
    // The unit is matched case-insensitively; "bytes 0-499/1234" gives first 0, last 499, complete
    // 1234.
    constexpr std::string_view unit = "bytes ";
    if (value.size() < unit.size() || !equals_ignoring_case(value.substr(0, unit.size()), unit))
        return std::nullopt;
    value.remove_prefix(unit.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = parse_decimal(value.substr(0, dash));
    auto last = parse_decimal(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    // "*" leaves complete unset; otherwise the total must exceed last, a zero-based index:
    // "0-499/500" passes, "0-499/499" is no range.
    if (auto complete = value.substr(slash + 1); complete != "*") {
        range.complete = parse_decimal(complete);
        if (!range.complete || *range.complete <= *last)
            return std::nullopt;
    }
    return range;
}

// The callbacks run inside libcurl's C code: nothing may be thrown through it.
template <class Body> std::size_t guarded(Transfer& transfer, std::size_t count, Body&& body) {
    try {
        if (body())
            return count;
    } catch (const std::exception& error) {
        transfer.exception_text = error.what();
    } catch (...) {
        transfer.exception_text = "unexpected error";
    }
    // A plain false from body marks a deliberate refusal; after an exception stopped stays false
    // and transfer_outcome reports the exception text instead.
    transfer.stopped = transfer.exception_text.empty();
    // Any value other than count makes libcurl abort; 1 is returned for a count of 0 because 0
    // would then read as success.
    return count == 0 ? 1 : 0;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    transfer.last_received = std::chrono::steady_clock::now();
    transfer.rate.received(bytes, transfer.last_received);
    const bool had_head = transfer.head_delivered;
    auto result = guarded(transfer, bytes, [&] { return transfer.on_header_line({data, bytes}); });
    // The sink may take long over a head (checking what it already holds): that is no stall.
    transfer.last_received = std::chrono::steady_clock::now();
    // Restart only when this line completed the head, so the sink's time over on_head counts
    // neither as a stall nor against the rate.
    if (!had_head && transfer.head_delivered)
        transfer.rate.restart();
    return result;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    transfer.last_received = std::chrono::steady_clock::now();
    transfer.rate.received(bytes, transfer.last_received);
    const bool had_head = transfer.head_delivered;
    auto result = guarded(transfer, bytes, [&] {
        // A head not yet delivered through a blank header line is delivered before the first
        // piece; its refusal aborts without passing the piece on.
        if (!transfer.head_delivered && !transfer.deliver_head())
            return false;
        if (bytes == 0)
            return true;
        return transfer.sink.on_body_piece({reinterpret_cast<const std::uint8_t*>(data), bytes});
    });
    if (!had_head && transfer.head_delivered) {
        transfer.last_received = std::chrono::steady_clock::now();
        transfer.rate.restart();
    }
    return result;
}

// Called at least once a second, also while nothing arrives. libcurl's own low-speed check
// averages over a window of several seconds and so fires late; this one counts from the last
// byte received, then also the request's deadline and the bytes within the sliding window.
int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    using Timeout = Transfer::Timeout;
    // First match wins: a transfer both stalled and past its deadline reports Stalled. A nonzero
    // return aborts the transfer, and timed_out is what transfer_outcome reports.
    if (now - transfer.last_received >= transfer.stall_timeout)
        transfer.timed_out = Timeout::Stalled;
    else if (transfer.time_limit && now - transfer.started >= *transfer.time_limit)
        transfer.timed_out = Timeout::PastDeadline;
    else if (transfer.rate.too_slow(now))
        transfer.timed_out = Timeout::TooSlow;
    return transfer.timed_out == Timeout::None ? 0 : 1;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000);
    // Adding 1000 pads the remainder to three digits before trailing zeros go: 1500 ms gives
    // "1.500", then "1.5"; 5 ms gives "0.005".
    auto text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (text.back() == '0')
        text.pop_back();
    return text;
}

} // namespace

// The function-local static is initialised once, thread-safely; later calls return the stored
// result, a failure included.
CURLcode curl_setup() {
    // Never undone: a detached worker thread may still be in a transfer when the process ends.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

void RateWindow::received(std::uint64_t bytes, Clock::time_point now) {
    // Only the first byte adds a sample, {now, 0}; later samples are taken in too_slow, so this
    // just sums.
    if (samples_.empty())
        samples_.push_back({now, 0}); // the first byte starts the measure
    total_ += bytes;
}

void RateWindow::restart() {
    samples_.clear();
    total_ = 0;
}

// Called from progress_callback about once a second; with a 60 s window a sample is added at most
// every 3.75 s (window/16).
bool RateWindow::too_slow(Clock::time_point now) {
    if (samples_.empty())
        return false;
    // A few samples per window are enough to slide it; more would only cost memory.
    if (now - samples_.back().at >= window_ / 16)
        samples_.push_back({now, total_});
    const auto start = now - window_;
    // Keeps at least one sample and drops the front only while the next one also lies at or before
    // start, so the front stays the latest such sample.
    while (samples_.size() > 1 && samples_[1].at <= start)
        samples_.pop_front();
    const auto& oldest = samples_.front();
    // False until a whole window has passed since the first byte. With 60 s and 1024 bytes: at 60
    // s the front is {0, 0}, and 900 bytes received means too slow.
    return oldest.at <= start && total_ - oldest.total < min_bytes_;
}

bool Transfer::deliver_head() {
    // Marked before the sink is called, so neither write_callback nor transfer_outcome delivers it
    // again after a refusal. A chunked body's length comes from its chunks, so any Content-Length
    // is dropped.
    head_delivered = true;
    if (chunked)
        head.content_length.reset();
    return sink.on_head(head);
}

bool Transfer::on_header_line(std::string_view line) {
    if (head_delivered)
        return true; // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
        // Each status line starts a fresh head, discarding whatever an interim 1xx response set.
        // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" and
        // "HTTP/2 404" both give 404.
        head = {};
        chunked = false;
        reading_head = true;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), head.status);
        }
        return true;
    }
    line = trim(line);
    if (line.empty()) {
        if (!reading_head)
            return true;
        reading_head = false;
        if (head.status >= 100 && head.status < 200)
            return true; // interim response; the real one follows
        return deliver_head();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return true;
    // Names match case-insensitively; a repeated header overwrites the earlier value.
    auto name = trim(line.substr(0, colon));
    auto value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A Content-Length that is not wholly digits leaves the length unknown.
        if (error == std::errc{} && end == value.data() + value.size())
            head.content_length = length;
    } else if (equals_ignoring_case(name, "etag")) {
        head.etag = std::string(value);
    } else if (equals_ignoring_case(name, "last-modified")) {
        head.last_modified = std::string(value);
    } else if (equals_ignoring_case(name, "content-range")) {
        head.content_range = parse_content_range(value);
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
        chunked = value.find("chunked") != std::string_view::npos;
    }
    return true;
}

CURLcode configure_easy_handle(CURL* h, const TransferSettings& settings, ErrorBuffer& error_text) {
    curl_blob authorities{};
    // The built-in bundle is passed without copying, so its data must stay valid while the handle
    // uses it; a configured PEM is copied by libcurl.
    if (settings.ca_bundle_pem.empty()) {
        auto built_in = resources::ca_bundle();
        authorities = {const_cast<std::uint8_t*>(built_in.data()), built_in.size(),
                       CURL_BLOB_NOCOPY};
    } else {
        authorities = {const_cast<char*>(settings.ca_bundle_pem.data()),
                       settings.ca_bundle_pem.size(), CURL_BLOB_COPY};
    }
    CURLcode result = CURLE_OK;
    // Keeps the first failing code while still attempting every later option.
    auto apply = [&](CURLcode code) {
        if (result == CURLE_OK)
            result = code;
    };
    apply(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data()));
    // Timeouts through signals would be process-wide; the worker is one thread among others.
    apply(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    apply(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Only the given authorities: no file or directory of the system is ever consulted.
    apply(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &authorities));
    apply(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
    apply(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    apply(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &authorities));
    apply(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr));
    apply(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
    apply(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    apply(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // A dead server or a stalled connection ends with an error instead of blocking forever.
    apply(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(settings.connect_timeout.count())));
    // The low-speed check also makes libcurl wake up every second to call progress_callback.
    apply(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    // LOW_SPEED_TIME takes seconds: with 60 s, under 1 byte/s for a minute aborts.
    apply(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                           static_cast<long>(settings.stall_timeout.count())));
    // Without this libcurl never calls the xferinfo callback.
    apply(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    apply(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress_callback));
    // The response to a CONNECT belongs to the proxy, not to the requested URL.
    apply(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    apply(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback));
    apply(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback));
    return result;
}

// libcurl copies string options, so the strings from url.str() and for_scheme need not outlive the
// call; transfer and headers are only pointed at and must live until unaim_easy_handle. HTTPGET
// resets the method to GET on a reused handle.
CURLcode aim_easy_handle(CURL* h, const Url& url, const TransferSettings& settings,
                         Transfer& transfer, curl_slist* headers) {
    // Set on every request: an empty proxy keeps libcurl from reading the environment itself
    // (it would ignore upper-case HTTP_PROXY).
    CURLcode result = CURLE_OK;
    auto apply = [&](CURLcode code) {
        if (result == CURLE_OK)
            result = code;
    };
    apply(curl_easy_setopt(h, CURLOPT_URL, url.str().c_str()));
    apply(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    apply(curl_easy_setopt(h, CURLOPT_PROXY, settings.proxies.for_scheme(url.scheme()).c_str()));
    apply(curl_easy_setopt(h, CURLOPT_NOPROXY, settings.proxies.no_proxy.c_str()));
    apply(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    apply(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    apply(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
    apply(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
    return result;
}

void unaim_easy_handle(CURL* h) {
    // Return codes are ignored; the header list and Transfer pointers are cleared so a later
    // perform cannot reach them after they are gone.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
}

std::expected<void, HttpFailure> transfer_outcome(Transfer& transfer, CURLcode result,
                                                  const ErrorBuffer& error_text) {
    // Order matters: a sink's refusal comes first with empty text, which transfer_error replaces
    // with the sink's own reason; timeouts precede the curl result because an abort from the
    // progress callback yields only a generic code.
    if (transfer.stopped)
        return std::unexpected(HttpFailure{HttpFailure::Stage::Stopped, {}});
    auto stage = transfer.head_delivered ? HttpFailure::Stage::Body : HttpFailure::Stage::Request;
    switch (transfer.timed_out) {
    case Transfer::Timeout::None:
        break;
    case Transfer::Timeout::Stalled:
        return std::unexpected(
            HttpFailure{stage, "Operation timed out: no data received for " +
                                   std::to_string(transfer.stall_timeout.count()) + " seconds"});
    case Transfer::Timeout::TooSlow:
        return std::unexpected(HttpFailure{
            stage, "Operation timed out: less than " + std::to_string(transfer.rate.min_bytes()) +
                       " bytes received in " + seconds_text(transfer.rate.window()) + " seconds"});
    case Transfer::Timeout::PastDeadline:
        return std::unexpected(
            HttpFailure{stage, "Operation timed out: no complete response within " +
                                   seconds_text(*transfer.time_limit) + " seconds"});
    }
    if (!transfer.exception_text.empty())
        return std::unexpected(HttpFailure{stage, transfer.exception_text});
    if (result != CURLE_OK) {
        // The handle's error buffer carries the detail; when it is empty, libcurl's generic text
        // for the code is used.
        std::string text = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(result);
        return std::unexpected(HttpFailure{stage, std::move(text)});
    }
    // A transfer that ended without the head reaching the sink delivers it now, so the sink still
    // sees the status; a refusal counts as stopped.
    if (!transfer.head_delivered && !transfer.deliver_head())
        return std::unexpected(HttpFailure{HttpFailure::Stage::Stopped, {}});
    return {};
}

} // namespace qel
