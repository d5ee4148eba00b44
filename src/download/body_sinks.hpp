#pragma once
// Where a response body goes: a buffer in memory or a self-deleting temporary file. Both check
// the status first and call the progress observer after each stored piece.

#include "download/download.hpp"
#include "download/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <qel/filesys/temp_file.hpp>
#include <string>
#include <vector>

namespace qel {

// "URL request failed: 404 Not Found" for a status outside 200..299, nothing otherwise.
std::optional<TransferError> status_error(int status);

// What a failed GET means for the transfer: the sink's own reason when it stopped it, the
// client's text otherwise.
TransferError transfer_error(const HttpFailure& failure,
                             const std::optional<TransferError>& sink_error);

class MemoryBodySink final : public ResponseSink {
public:
    explicit MemoryBodySink(const ProgressObserver& progress,
                            std::uint64_t max_size = max_in_memory_body, BodyCheck* check = nullptr,
                            std::optional<std::chrono::milliseconds> time_limit = std::nullopt)
        : progress_(progress), max_size_(max_size), check_(check), time_limit_(time_limit) {}

    bool on_head(const ResponseHead& head) override;
    bool on_body_piece(std::span<const std::uint8_t> piece) override;
    std::optional<std::chrono::milliseconds> time_limit() const override { return time_limit_; }

    // Why on_head or on_body_piece refused, if one did.
    const std::optional<TransferError>& error() const { return error_; }
    std::vector<std::uint8_t> take_body() { return std::move(body_); }

private:
    bool fail(TransferError error);

    const ProgressObserver& progress_;
    std::uint64_t max_size_;
    BodyCheck* check_;
    std::optional<std::chrono::milliseconds> time_limit_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t received_ = 0;
    std::vector<std::uint8_t> body_;
    std::optional<TransferError> error_;
};

// Creates the file exclusively under a fresh name from `next_name`; a name that exists already
// costs one of `max_attempts`.
using TempNameSource = std::function<std::string()>;
std::expected<filesys::TempFile, TransferError>
create_temp_file(const std::filesystem::path& directory, const TempNameSource& next_name,
                 std::uint64_t max_attempts);

// ".tmp" and six characters drawn at random from A-Z, a-z and 0-9.
TempNameSource random_temp_names();

class TempFileBodySink final : public ResponseSink {
public:
    TempFileBodySink(std::filesystem::path directory, const ProgressObserver& progress,
                     BodyCheck* check = nullptr)
        : directory_(std::move(directory)), progress_(progress), check_(check) {}

    bool on_head(const ResponseHead& head) override;
    bool on_body_piece(std::span<const std::uint8_t> piece) override;

    const std::optional<TransferError>& error() const { return error_; }
    // The file, once the head was accepted; dropping the sink closes and so deletes it.
    std::optional<filesys::TempFile> take_file() { return std::move(file_); }

private:
    bool fail(TransferError error);

    std::filesystem::path directory_;
    const ProgressObserver& progress_;
    BodyCheck* check_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t received_ = 0;
    std::optional<filesys::TempFile> file_;
    std::optional<TransferError> error_;
};

} // namespace qel
