#pragma once
// A large body downloaded into a file of ours that survives a break. Beside it a small record
// holds the validator the server gave (a strong ETag, or else its Last-Modified date) and the
// complete length; the next call asks only for the rest, with If-Range, and continues the file
// only when the server answers with exactly that rest of the same copy. Anything else starts over
// from zero, so bytes of two copies are never mixed: the record is removed before the file is
// emptied and written again before the first new byte.

#include "download/download.hpp"
#include "download/http_client.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <qel/filesys/file.hpp>
#include <string>
#include <string_view>

namespace qel {

struct PartialDownload {
    std::filesystem::path data;   // the body so far
    std::filesystem::path record; // what the bytes in `data` were received under
};

struct ResumeRecord {
    enum class Validator { ETag, LastModified };
    Validator kind = Validator::ETag;
    std::string value;        // as the server sent it
    std::uint64_t length = 0; // the complete body

    bool operator==(const ResumeRecord&) const = default;
};

// "qel-partial-download 1\nlength N\netag V\n" (or "last-modified V").
std::string record_text(const ResumeRecord& record);
// Exactly that form, with a value that can be sent back; anything else is no record.
std::optional<ResumeRecord> parse_record(std::string_view text);

// What a resumed request asked for: the bytes already held, and the record they belong to.
struct ResumeState {
    ResumeRecord record;
    std::uint64_t held = 0;
};

// Stores a response into the partial file. Resuming (`resume` given, `file` the open partial
// file), a 206 that is exactly the rest of the recorded copy continues the file, a 200 starts it
// over, and a 416 or any other 206 stops the transfer with wants_fresh_start(). Without
// `resume`, any 2xx starts the file over. A status outside 2xx stops without touching the files.
class PartialFileSink final : public ResponseSink {
public:
    PartialFileSink(PartialDownload partial, std::optional<filesys::File> file,
                    std::optional<ResumeState> resume, const ProgressObserver& progress,
                    BodyCheck* check = nullptr);

    bool on_head(const ResponseHead& head) override;
    bool on_body_piece(std::span<const std::uint8_t> piece) override;

    const std::optional<TransferError>& error() const { return error_; }
    // The server could not continue the file: ask again for the whole body.
    bool wants_fresh_start() const { return fresh_start_; }
    std::optional<filesys::File> take_file() { return std::move(file_); }

private:
    bool continues_recorded_copy(const ResponseHead& head) const;
    bool continue_file();
    bool start_over(const ResponseHead& head);
    bool fail(TransferError error);
    // A body the check refused is never continued: both files go.
    bool refuse(std::string text);

    PartialDownload partial_;
    std::optional<filesys::File> file_;
    std::optional<ResumeState> resume_;
    const ProgressObserver& progress_;
    BodyCheck* check_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t received_ = 0;
    bool fresh_start_ = false;
    std::optional<TransferError> error_;
};

// The whole body in `partial.data`, open for reading (the caller removes it with
// remove_partial_download when done). Progress counts the whole body, from what was held
// before. A transfer that breaks leaves the file and its record for the next call; a body that
// `check` refuses leaves neither. `check` sees every byte of the body, the held ones first.
std::expected<filesys::File, TransferError>
download_resumable(HttpClient& client, const Url& url, const PartialDownload& partial,
                   const ProgressObserver& progress = {}, BodyCheck* check = nullptr);

// What the partial file holds under its record, touching neither file: none when there is no
// record in its exact form or no data file. `held` may equal the record's length: a complete
// body kept for another use.
std::optional<ResumeState> held_download(const PartialDownload& partial);

// Removes the file and its record; either may be missing.
void remove_partial_download(const PartialDownload& partial);

} // namespace qel
