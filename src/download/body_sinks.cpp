/*
 * Receives an HTTP response body either into memory or into a newly created temporary file. Each
 * sink takes the response head in on_head and then each chunk in on_body_piece. The temporary-file
 * sink writes into the file that on_head created, so on_head must succeed first. Either method
 * returns false once fail has stored a TransferError and dropped what was held. A non-2xx status
 * or a refusal from the optional check fails the transfer, and progress is reported as bytes
 * stored so far plus the announced length.
 */
#include "download/body_sinks.hpp"

#include "download/http_status.hpp"
#include "files/utf8_path.hpp"

#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string_view>

namespace qel {

namespace {

using Kind = TransferError::Kind;

TransferError too_large() {
    return {Kind::TooLarge, "File to download is too large to load into memory"};
}
TransferError out_of_memory() {
    return {Kind::OutOfMemory, "Not enough memory to hold the file to download"};
}

// The check's refusal as the transfer's error; nothing when the check accepted.
std::optional<TransferError> refusal(std::expected<void, std::string> checked) {
    if (checked)
        return std::nullopt;
    return TransferError{Kind::Refused, std::move(checked.error())};
}

} // namespace

// Only 200 to 299 pass. Any other status yields "URL request failed: " followed by the number and
// its standard phrase, or "<unknown status code>" when no phrase is known.
std::optional<TransferError> status_error(int status) {
    if (status >= 200 && status <= 299)
        return std::nullopt;
    auto phrase = standard_reason_phrase(status);
    return TransferError{Kind::BadStatus,
                         "URL request failed: " + std::to_string(status) + " " +
                             std::string(phrase.empty() ? "<unknown status code>" : phrase)};
}

// Clears the buffered body so a failed sink holds no partial data, and returns false so callers
// can return its result directly.
bool MemoryBodySink::fail(TransferError error) {
    body_ = {};
    error_ = std::move(error);
    return false;
}

bool MemoryBodySink::on_head(const ResponseHead& head) {
    if (auto error = status_error(head.status))
        return fail(std::move(*error));
    announced_ = head.content_length;
    if (check_)
        if (auto refused = refusal(check_->on_announced(announced_)))
            return fail(std::move(*refused));
    // With no announced length nothing is reserved, and the limit is enforced piece by piece
    // instead.
    if (!announced_)
        return true;
    // Refused before any memory is taken.
    if (*announced_ > max_size_)
        return fail(too_large());
    // The limit can exceed what size_t holds on a 32-bit build, and a length past that can never
    // be reserved.
    if (*announced_ > std::numeric_limits<std::size_t>::max())
        return fail(out_of_memory());
    // reserve throws length_error past the vector's maximum and bad_alloc when memory runs out,
    // and both are reported as out of memory.
    try {
        body_.reserve(static_cast<std::size_t>(*announced_));
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    } catch (const std::length_error&) {
        return fail(out_of_memory());
    }
    return true;
}

// The check subtracts from max_size_ rather than adding to received_, so it cannot overflow.
// received_ stays at most max_size_ because every stored piece passed this check.
bool MemoryBodySink::on_body_piece(std::span<const std::uint8_t> piece) {
    // Also without an announced length the body may not outgrow what memory can hold.
    if (piece.size() > max_size_ - received_)
        return fail(too_large());
    if (check_)
        if (auto refused = refusal(check_->on_piece(piece)))
            return fail(std::move(*refused));
    try {
        body_.insert(body_.end(), piece.begin(), piece.end());
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    } catch (const std::length_error&) {
        return fail(out_of_memory());
    }
    // Counted only after the insert succeeds, so progress reflects bytes actually stored.
    received_ += piece.size();
    if (progress_)
        progress_(received_, announced_);
    return true;
}

// A name that already exists moves on to the next attempt, and any other creation error ends at
// once. After max_attempts collisions, the error names the directory.
std::expected<filesys::TempFile, TransferError>
create_temp_file(const std::filesystem::path& directory, const TempNameSource& next_name,
                 std::uint64_t max_attempts) {
    for (std::uint64_t attempt = 0; attempt < max_attempts; ++attempt) {
        auto file = filesys::TempFile::create_exclusive(directory, next_name());
        if (file)
            return std::move(*file);
        if (file.error() != std::errc::file_exists)
            return std::unexpected(TransferError{Kind::TempFile, file.error().message()});
    }
    return std::unexpected(TransferError{Kind::TempFile, "too many temporary files exist at path " +
                                                             quoted_utf8(directory)});
}

// Each name is ".tmp" plus six of 62 letters and digits. The engine is seeded once and lives
// inside the returned function, so each call continues its sequence.
TempNameSource random_temp_names() {
    return [engine = std::mt19937_64(std::random_device{}())]() mutable {
        static constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::string name = ".tmp";
        for (int i = 0; i < 6; ++i)
            name += alphabet[pick(engine)];
        return name;
    };
}

bool TempFileBodySink::fail(TransferError error) {
    file_.reset();
    error_ = std::move(error);
    return false;
}

bool TempFileBodySink::on_head(const ResponseHead& head) {
    if (auto error = status_error(head.status))
        return fail(std::move(*error));
    announced_ = head.content_length;
    if (check_)
        if (auto refused = refusal(check_->on_announced(announced_)))
            return fail(std::move(*refused));
    // 2^31 attempts against 62^6 (about 5.7e10) possible names, so only near-constant collisions
    // exhaust it.
    auto file = create_temp_file(directory_, random_temp_names(), std::uint64_t{1} << 31);
    if (!file)
        return fail(std::move(file.error()));
    file_ = std::move(*file);
    return true;
}

// No size limit applies here, since the body goes to disk rather than memory.
bool TempFileBodySink::on_body_piece(std::span<const std::uint8_t> piece) {
    if (check_)
        if (auto refused = refusal(check_->on_piece(piece)))
            return fail(std::move(*refused));
    if (auto written = file_->write(piece); !written)
        return fail({Kind::FileWriteFailed, written.error().message()});
    received_ += piece.size();
    if (progress_)
        progress_(received_, announced_);
    return true;
}

} // namespace qel
