/*
 * Glue between HttpClient::get and the body sinks: each download function builds a sink, runs one
 * GET, and on failure turns the HttpFailure into a TransferError, preferring the reason the sink
 * recorded when the transfer was stopped. BodySizeLimit is a BodyCheck that refuses bodies past a
 * byte limit.
 */
#include "download/download.hpp"

#include "download/body_sinks.hpp"
#include "download/curl_easy.hpp"

namespace qel {

TransferError transfer_error(const HttpFailure& failure,
                             const std::optional<TransferError>& sink_error) {
    using Kind = TransferError::Kind;
    switch (failure.stage) {
    case HttpFailure::Stage::Request:
        return {Kind::RequestFailed, failure.text};
    case HttpFailure::Stage::Body:
        return {Kind::BodyReadFailed, failure.text};
    case HttpFailure::Stage::Stopped:
        break;
    }
    // A stopped transfer normally has a sink reason; without one, it becomes a generic body-read
    // failure.
    if (sink_error)
        return *sink_error;
    return {Kind::BodyReadFailed, "transfer stopped"};
}

std::expected<void, std::string> BodySizeLimit::on_announced(std::optional<std::uint64_t> length) {
    if (length && *length > limit_.bytes)
        return std::unexpected(limit_.refusal);
    return {};
}

std::expected<void, std::string> BodySizeLimit::on_piece(std::span<const std::uint8_t> piece) {
    // Compared against what remains so received_ + size cannot overflow; received_ never exceeds
    // the limit. Limit 100, received 90: a piece of 11 is refused, 10 accepted.
    if (piece.size() > limit_.bytes - received_)
        return std::unexpected(limit_.refusal);
    received_ += piece.size();
    return {};
}

std::expected<std::vector<std::uint8_t>, TransferError>
download_bytes(HttpClient& client, const Url& url, const ProgressObserver& progress,
               BodyCheck* check, Freshness freshness) {
    MemoryBodySink sink(progress, max_in_memory_body, check);
    if (auto done = client.get(url, sink, nullptr, freshness); !done)
        return std::unexpected(transfer_error(done.error(), sink.error()));
    return sink.take_body();
}

std::expected<std::vector<std::uint8_t>, TransferError>
download_document(HttpClient& client, const Url& url, std::uint64_t max_size, BodyCheck* check) {
    // The sink keeps a reference to this observer, so it is declared first and outlives the sink.
    const ProgressObserver no_progress;
    MemoryBodySink sink(no_progress, max_size, check, client.settings().document_deadline);
    if (auto done = client.get(url, sink, nullptr, Freshness::Revalidated); !done)
        return std::unexpected(transfer_error(done.error(), sink.error()));
    return sink.take_body();
}

std::expected<filesys::TempFile, TransferError>
download_to_temp_file(HttpClient& client, const Url& url, const std::filesystem::path& directory,
                      const ProgressObserver& progress, BodyCheck* check) {
    TempFileBodySink sink(directory, progress, check);
    if (auto done = client.get(url, sink); !done)
        return std::unexpected(transfer_error(done.error(), sink.error()));
    auto file = sink.take_file();
    // get succeeded yet the sink holds no file: reported like a stop.
    if (!file)
        return std::unexpected(transfer_error({HttpFailure::Stage::Stopped, {}}, sink.error()));
    return std::move(*file);
}

} // namespace qel
