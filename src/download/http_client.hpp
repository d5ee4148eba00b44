#pragma once
// The one HTTP client of the launcher: a reused connection, server certificates checked
// against the built-in certificate authorities only, proxies from the environment.

#include "url.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel {

struct HttpClientOptions {
    // PEM certificate authorities to trust; empty means the set built into the launcher.
    std::string ca_bundle_pem;
    // A connection (including the TLS handshake) that takes longer fails.
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer that receives no byte for this long fails.
    std::chrono::seconds stall_timeout{60};
    // Once its first byte has arrived, a transfer that receives fewer than `min_window_bytes`
    // within any `min_rate_window` fails too: a host that sends a byte now and then cannot hold
    // the player for ever.
    std::chrono::milliseconds min_rate_window{60'000};
    std::uint64_t min_window_bytes = 1024;
    // The most a small document's request (the status, the release statement and signature)
    // may take from start to end, whatever arrives meanwhile.
    std::chrono::milliseconds document_deadline{60'000};
};

// "Content-Range: bytes first-last/complete" of a partial response.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete{}; // absent for "*"

    bool operator==(const ContentRange&) const = default;
};

// The head of the final response (interim 1xx responses are skipped).
struct ResponseHead {
    int status = 0;
    // The announced exact body length; absent without Content-Length or with chunked coding.
    std::optional<std::uint64_t> content_length;
    // The validators of the server's copy, as sent; what resuming a download compares.
    std::optional<std::string> etag{};
    std::optional<std::string> last_modified{};
    // Absent when missing or not of the form above.
    std::optional<ContentRange> content_range{};
};

// Asks for the rest of a body from byte `from` on, and for it only while the server's copy is
// still the one `if_range` names (a strong ETag or a Last-Modified date): a server that has
// another copy, or no ranges, answers with the whole body instead.
struct ResumeRequest {
    std::uint64_t from = 0;
    std::string if_range;
};

// Whether a cache between the launcher and the server may answer from a copy it holds. The
// documents that say what the current release is are asked for revalidated ("Cache-Control:
// no-cache"), so a stale copy in a proxy or CDN cannot hold a player on an old one.
enum class Freshness { AnyCopy, Revalidated };

// True for a validator that can be sent back in a header: visible ASCII and spaces only, and
// not too long.
bool is_sendable_validator(std::string_view value);

// Receives a response as it arrives. Returning false from either call stops the transfer at
// once: the connection is dropped and the rest of the body is not read.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual bool on_head(const ResponseHead& head) = 0;
    // Each piece of the body as the connection delivers it, never empty.
    virtual bool on_body_piece(std::span<const std::uint8_t> piece) = 0;
    // How long the whole transfer may take from its start, or no limit.
    virtual std::optional<std::chrono::milliseconds> time_limit() const { return std::nullopt; }
};

struct TransferSettings;

struct HttpFailure {
    enum class Stage {
        Request, // no complete response head arrived
        Body,    // the connection failed while the body was read
        Stopped, // the sink returned false
    };
    Stage stage;
    std::string text; // the client's error text; empty for Stopped
};

class HttpClient {
public:
    // The error is the client's own text.
    static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // A GET of the http(s) URL `url`, blocking until the response has been handed to
    // `sink` completely or the transfer failed. Redirects are not followed: a 3xx response is
    // handed to the sink like any other. `resume` adds the two headers "Range" and "If-Range"
    // to this one request, Freshness::Revalidated the header "Cache-Control: no-cache";
    // otherwise the request carries no header of our own.
    std::expected<void, HttpFailure> get(const Url& url, ResponseSink& sink,
                                         const ResumeRequest* resume = nullptr,
                                         Freshness freshness = Freshness::AnyCopy);

    // How its transfers are made: what every other transfer for it is configured with.
    const TransferSettings& settings() const;

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qel
