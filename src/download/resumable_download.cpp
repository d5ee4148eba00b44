/*
 * Downloads a body into a data file that a later run can continue, guarded by a record file of
 * three lines: a format line, the full length and a validator (a strong ETag or a Last-Modified
 * date). download_resumable first tries load_resume, which needs a parsable record and a data file
 * holding some but not all of the bytes. It then sends Range and If-Range, and PartialFileSink
 * either continues the file or marks a fresh start. A fresh start, or no resumable state, leads to
 * a plain GET. On that GET start_over removes the old record, empties the data file and writes a
 * new record before the body arrives.
 */
#include "download/resumable_download.hpp"

#include "download/body_sinks.hpp"

#include <array>
#include <charconv>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <vector>

namespace qel {
namespace {

using Kind = TransferError::Kind;

// The first line of every record, so a file with another first line is not parsed.
constexpr std::string_view record_format = "qel-partial-download 1";
// A record is three short lines; a bigger file is not one of ours.
constexpr std::uint64_t longest_record = 4096;
// Chunk size used when the held bytes are fed back through the body check.
constexpr std::size_t check_read_size = 256 * 1024;

TransferError write_failed(const std::error_code& error) {
    return {Kind::FileWriteFailed, filesys::error_text(error)};
}

// One line of `text` from `at`, without its line feed; none when no line feed follows.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
    // With text "a\nb" and at = 0 this gives "a" and moves at to 2. The next call finds no line
    // feed after "b", returns none and leaves at unchanged.
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos)
        return std::nullopt;
    auto line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// The validator a response offers for a later If-Range: a strong ETag, or else the
// Last-Modified date (a weak ETag cannot guard a range).
std::optional<ResumeRecord> record_of(const ResponseHead& head) {
    // Without Content-Length there is no length to record, and continues_recorded_copy relies on
    // that length.
    if (!head.content_length)
        return std::nullopt;
    // A weak ETag starts with "W/" and is passed over, so W/"x" falls back to Last-Modified when
    // one is sent.
    if (head.etag && !head.etag->starts_with("W/") && is_sendable_validator(*head.etag))
        return ResumeRecord{ResumeRecord::Validator::ETag, *head.etag, *head.content_length};
    if (head.last_modified && is_sendable_validator(*head.last_modified))
        return ResumeRecord{ResumeRecord::Validator::LastModified, *head.last_modified,
                            *head.content_length};
    return std::nullopt;
}

// std::filesystem::remove reports a missing file by returning false without setting the error
// code, so only a real failure counts here.
bool remove_if_present(const std::filesystem::path& path, std::error_code& error) {
    std::filesystem::remove(path, error);
    return !error;
}

std::optional<ResumeRecord> read_record(const std::filesystem::path& path) {
    auto file = filesys::File::open(path, filesys::OpenMode::Read);
    if (!file)
        return std::nullopt;
    auto size = file->size();
    // An empty file or one over 4096 bytes is not a record. The size is checked before the buffer
    // is made, so the buffer stays small.
    if (!size || *size > longest_record)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(*size), '\0');
    auto read =
        file->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    // A short read counts as no record, as does a failed one.
    if (!read || *read != text.size())
        return std::nullopt;
    return parse_record(text);
}

// The state to resume from, with the partial file open; none (and both files removed) when
// the files hold nothing that can be continued.
std::optional<std::pair<ResumeState, filesys::File>> load_resume(const PartialDownload& partial) {
    if (auto record = read_record(partial.record)) {
        auto file = filesys::File::open(partial.data, filesys::OpenMode::ReadWrite);
        if (file) {
            auto held = file->size();
            // Resumes only when 0 < held < length. An empty file has nothing to continue, and a
            // complete or longer one leaves no range to ask for. Every other case removes both
            // files.
            if (held && *held > 0 && *held < record->length)
                return std::pair{ResumeState{*record, *held}, *std::move(file)};
        }
    }
    remove_partial_download(partial);
    return std::nullopt;
}

} // namespace

// Length 5000 with ETag "abc" gives the format line, "length 5000" and "etag "abc"", each ended by
// a line feed, which is exactly the shape parse_record accepts.
std::string record_text(const ResumeRecord& record) {
    return std::string(record_format) + "\nlength " + std::to_string(record.length) + "\n" +
           (record.kind == ResumeRecord::Validator::ETag ? "etag " : "last-modified ") +
           record.value + "\n";
}

std::optional<ResumeRecord> parse_record(std::string_view text) {
    std::size_t at = 0;
    auto format = next_line(text, at);
    auto length_line = next_line(text, at);
    auto validator_line = next_line(text, at);
    // Exactly three lines, each ended by a line feed, and nothing after them: at must reach the
    // end of the text.
    if (!format || *format != record_format || !length_line || !validator_line || at != text.size())
        return std::nullopt;
    ResumeRecord record;
    constexpr std::string_view length_key = "length ";
    if (!length_line->starts_with(length_key))
        return std::nullopt;
    auto digits = length_line->substr(length_key.size());
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), record.length);
    // "length 12x" fails the end check. "length " with no digits fails on empty. A number too
    // large for the field makes from_chars report an error.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    for (auto [kind, key] :
         {std::pair{ResumeRecord::Validator::ETag, std::string_view("etag ")},
          std::pair{ResumeRecord::Validator::LastModified, std::string_view("last-modified ")}}) {
        if (validator_line->starts_with(key)) {
            record.kind = kind;
            record.value = std::string(validator_line->substr(key.size()));
            // Checked again on reading, so whatever later goes into If-Range is sendable.
            if (!is_sendable_validator(record.value))
                return std::nullopt;
            return record;
        }
    }
    return std::nullopt;
}

PartialFileSink::PartialFileSink(PartialDownload partial, std::optional<filesys::File> file,
                                 std::optional<ResumeState> resume,
                                 const ProgressObserver& progress, BodyCheck* check)
    : partial_(std::move(partial)), file_(std::move(file)), resume_(std::move(resume)),
      progress_(progress), check_(check) {}

// Closes the file and keeps the error. Returning false stops the transfer, and the files on disk
// stay for a later attempt.
bool PartialFileSink::fail(TransferError error) {
    file_.reset();
    error_ = std::move(error);
    return false;
}

// Unlike fail, this also removes both files, since a body the check refuses is not worth
// continuing.
bool PartialFileSink::refuse(std::string text) {
    fail({Kind::Refused, std::move(text)});
    remove_partial_download(partial_);
    return false;
}

// Needs resume_. With a recorded length of 5000 and 1200 bytes held, the response must offer the
// recorded validator and Content-Range bytes 1200-4999/5000. If it sends a length, that length
// must be 3800.
bool PartialFileSink::continues_recorded_copy(const ResponseHead& head) const {
    const auto& record = resume_->record;
    const auto& offered =
        record.kind == ResumeRecord::Validator::ETag ? head.etag : head.last_modified;
    const ContentRange rest{resume_->held, record.length - 1, record.length};
    return offered == record.value && head.content_range == rest &&
           (!head.content_length || *head.content_length == record.length - resume_->held);
}

// The check must see the whole body, so the bytes already held are read back from the file and fed
// to it before any new byte.
bool PartialFileSink::continue_file() {
    announced_ = resume_->record.length;
    if (check_) {
        if (auto checked = check_->on_announced(announced_); !checked)
            return refuse(std::move(checked.error()));
        std::vector<std::uint8_t> buffer(check_read_size);
        for (std::uint64_t at = 0; at < resume_->held;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), resume_->held - at));
            auto read = file_->read_at(at, std::span(buffer.data(), want));
            if (!read)
                return fail({Kind::FileWriteFailed, filesys::error_text(read.error())});
            // A read of zero bytes before `held` is reached means the file is shorter than
            // expected, and the loop would otherwise never end.
            if (*read == 0)
                return fail({Kind::FileWriteFailed, "the partial download ended early"});
            if (auto checked = check_->on_piece(std::span(buffer.data(), *read)); !checked)
                return refuse(std::move(checked.error()));
            at += *read;
        }
    }
    // Counting starts at the held size, so progress includes the bytes from earlier runs.
    received_ = resume_->held;
    return true;
}

bool PartialFileSink::start_over(const ResponseHead& head) {
    announced_ = head.content_length;
    if (check_)
        if (auto checked = check_->on_announced(announced_); !checked)
            return refuse(std::move(checked.error()));
    // The old record goes first: at no moment may it describe new bytes.
    std::error_code error;
    if (!remove_if_present(partial_.record, error))
        return fail(write_failed(error));
    // A file is already open when a resume request was answered with neither 206 nor 416, such as
    // a 200 with the whole body. Otherwise the data file is opened here.
    if (!file_) {
        auto opened = filesys::File::open(partial_.data, filesys::OpenMode::Append);
        if (!opened)
            return fail({Kind::TempFile, filesys::error_text(opened.error())});
        file_ = *std::move(opened);
    }
    // Emptied before any byte of the new body is written.
    if (auto emptied = file_->truncate(0); !emptied)
        return fail(write_failed(emptied.error()));
    // Without a validator the file cannot be continued; it is started over next time.
    if (auto record = record_of(head)) {
        const auto text = record_text(*record);
        if (auto written = filesys::write_file_atomically(
                partial_.record,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            !written)
            return fail(write_failed(written.error()));
    }
    received_ = 0;
    return true;
}

bool PartialFileSink::on_head(const ResponseHead& head) {
    // When a resume request gets a 416, or a 206 that does not continue the record, the copy
    // cannot be continued. The sink stops without an error and closes the file, and
    // download_resumable then makes a plain request.
    if (resume_ && (head.status == 416 || head.status == 206)) {
        if (head.status == 206 && continues_recorded_copy(head))
            return continue_file();
        fresh_start_ = true;
        file_.reset();
        return false;
    }
    // The files stay as they are: a server that fails now may continue them later.
    if (auto error = status_error(head.status))
        return fail(std::move(*error));
    return start_over(head);
}

bool PartialFileSink::on_body_piece(std::span<const std::uint8_t> piece) {
    if (check_)
        if (auto checked = check_->on_piece(piece); !checked)
            return refuse(std::move(checked.error()));
    // file_ is open here, because on_head returns true only after continue_file or start_over has
    // left it open.
    if (auto written = file_->write(piece); !written)
        return fail(write_failed(written.error()));
    received_ += piece.size();
    if (progress_)
        progress_(received_, announced_);
    return true;
}

std::expected<filesys::File, TransferError> download_resumable(HttpClient& client, const Url& url,
                                                               const PartialDownload& partial,
                                                               const ProgressObserver& progress,
                                                               BodyCheck* check) {
    auto finish =
        [](PartialFileSink& sink,
           std::expected<void, HttpFailure> done) -> std::expected<filesys::File, TransferError> {
        // A failed transfer's error is built from the failure and whatever error the sink kept.
        if (!done)
            return std::unexpected(transfer_error(done.error(), sink.error()));
        auto file = sink.take_file();
        // A transfer that completed but left the sink without a file is reported as stopped, with
        // the sink's error.
        if (!file)
            return std::unexpected(transfer_error({HttpFailure::Stage::Stopped, {}}, sink.error()));
        return *std::move(file);
    };
    if (auto resume = load_resume(partial)) {
        auto& [state, file] = *resume;
        const ResumeRequest request{state.held, state.record.value};
        PartialFileSink sink(partial, std::move(file), state, progress, check);
        auto done = client.get(url, sink, &request);
        // The resume attempt is final, whether it succeeded or failed, unless the sink asked to
        // start over.
        if (!sink.wants_fresh_start())
            return finish(sink, std::move(done));
    }
    PartialFileSink sink(partial, std::nullopt, std::nullopt, progress, check);
    auto done = client.get(url, sink);
    return finish(sink, std::move(done));
}

// Opens and removes nothing, unlike load_resume. A data file exactly as long as the record counts
// too: length 5000 with 5000 bytes held is returned. A missing data file gives none.
std::optional<ResumeState> held_download(const PartialDownload& partial) {
    auto record = read_record(partial.record);
    if (!record)
        return std::nullopt;
    std::error_code error;
    const auto held = std::filesystem::file_size(partial.data, error);
    if (error || held > record->length)
        return std::nullopt;
    return ResumeState{*std::move(record), held};
}

void remove_partial_download(const PartialDownload& partial) {
    // Failures are ignored, and a missing file is no failure.
    std::error_code ignored;
    std::filesystem::remove(partial.record, ignored);
    std::filesystem::remove(partial.data, ignored);
}

} // namespace qel
