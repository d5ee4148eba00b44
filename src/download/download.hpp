#pragma once
// Transfers from the patch server: a whole body into memory, or streamed into a
// self-deleting temporary file; and the progress texts shown while they run.

#include "download/http_client.hpp"
#include "messages/messages.hpp"
#include "url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <qel/filesys/temp_file.hpp>
#include <span>
#include <string>
#include <vector>

namespace qel {

// The most a body held in memory may have: what a 32-bit process can address at all.
inline constexpr std::uint64_t max_in_memory_body = 0xFFFF'FFFFu;

struct TransferError {
    enum class Kind {
        RequestFailed,   // no response head: the client's error text (timeouts included)
        BadStatus,       // "URL request failed: 404 Not Found"
        TooLarge,        // the body cannot be held in memory (download_bytes only)
        OutOfMemory,     // memory for the body could not be allocated (download_bytes only)
        TempFile,        // the temporary file could not be created (download_to_temp_file only)
        BodyReadFailed,  // the connection failed during the body: the client's error text
        FileWriteFailed, // a piece could not be written to the temporary file
        Refused,         // the caller's BodyCheck refused the body: its text
    };
    Kind kind;
    std::string text; // the display text

    const std::string& display_text() const { return text; }
};

// Called once after each received piece with the received count and the announced length.
using ProgressObserver =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> announced)>;

// Watches a body while it arrives, so a caller that knows what to expect can stop a transfer
// as soon as it goes wrong instead of after the whole body. A refusal stops the transfer with
// TransferError::Kind::Refused and the refusal's text.
class BodyCheck {
public:
    virtual ~BodyCheck() = default;
    // After a successful status, before anything is stored.
    virtual std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) = 0;
    // Before each piece is stored.
    virtual std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) = 0;
};

// The most bytes a body may have, for a caller that knows its size: a longer one is refused
// with `refusal` as soon as it is announced or has run past the limit, before the excess is
// stored.
struct SizeLimit {
    std::uint64_t bytes = 0;
    std::string refusal;
};

class BodySizeLimit final : public BodyCheck {
public:
    explicit BodySizeLimit(SizeLimit limit) : limit_(std::move(limit)) {}
    std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) override;
    std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) override;
    std::uint64_t bytes() const { return limit_.bytes; }

private:
    SizeLimit limit_;
    std::uint64_t received_ = 0;
};

// `check`, when given, sees the body before it is stored.
std::expected<std::vector<std::uint8_t>, TransferError>
download_bytes(HttpClient& client, const Url& url, const ProgressObserver& progress = {},
               BodyCheck* check = nullptr, Freshness freshness = Freshness::AnyCopy);

// A small document of the server (the status, the release statement and signature): held in
// memory, TooLarge past `max_size` bytes, and a RequestFailed or BodyReadFailed timeout once the
// request has taken longer than the client's document deadline. Asked for revalidated, like the
// patch list.
std::expected<std::vector<std::uint8_t>, TransferError>
download_document(HttpClient& client, const Url& url, std::uint64_t max_size,
                  BodyCheck* check = nullptr);

// The returned file holds the whole body, positioned at its end; closing it deletes it. A body
// that `check` refuses leaves no file behind.
std::expected<filesys::TempFile, TransferError>
download_to_temp_file(HttpClient& client, const Url& url, const std::filesystem::path& directory,
                      const ProgressObserver& progress = {}, BodyCheck* check = nullptr);

// "1024 B", "1.00 KiB", ..., "1.00 EiB".
std::string format_size(std::uint64_t bytes);

// The progress event for a transfer labelled `label` ("patch info", "base game"):
// "Downloading <label> (<received>)" or "Downloading <label> (<received> / <announced>)".
WorkerEvent::Progress download_progress_event(std::string_view label, std::uint64_t received,
                                              std::optional<std::uint64_t> announced);

} // namespace qel
