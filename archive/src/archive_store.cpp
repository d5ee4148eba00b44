/*
 * Implements ArchiveStore and the free functions that read a pair. open settles any interrupted
 * compaction, makes sure a header file exists, and loads the records together with the names block
 * the first record points at. In memory, records_[0] is the names block's record and records_[i +
 * 1] belongs to names_[i]. Member changes append packed bytes to the data file and edit these
 * vectors. save appends a fresh names block and replaces the header. saved_records_, saved_names_
 * and unsaved_from_ keep what the header on disk describes, so a failure can cut the data file
 * back. compact copies the members into a new pair and swaps it in through PairReplacement.
 */
#include "qel/archive/archive_store.hpp"

#include "file_access.hpp"
#include "qel/archive/entry_codec.hpp"
#include "qel/archive/pair_replacement.hpp"

#include <iostream>
#include <new>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;

// Record offsets are 32-bit words, so bytes that start at 2^32 or later cannot be pointed at.
constexpr std::uint64_t offset_limit = std::uint64_t{1} << 32;
constexpr std::size_t stored_length_limit = std::size_t{1} << 31;

std::expected<std::vector<std::uint8_t>, ArchiveError> read_stored(const fs::path& dat,
                                                                   const EntryRecord& record) {
    auto stored = read_stored_bytes(dat, record);
    if (!stored)
        return stored;
    return content_of_stored(record, *std::move(stored));
}

// Every member and every names block is stored packed. The returned offset is where append_to_file
// placed the bytes, which is also the size to cut the file back to.
std::expected<EntryRecord, ArchiveError> append_packed(const fs::path& dat,
                                                       std::span<const std::uint8_t> content) {
    // The unpacked length is a 32-bit word: longer content could not be read back.
    if (!std::in_range<std::uint32_t>(content.size()))
        return std::unexpected(ArchiveError::PackError);
    std::vector<std::uint8_t> packed;
    try {
        packed = EntryCodec::pack(content);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ArchiveError::PackError);
    } catch (const std::length_error&) {
        return std::unexpected(ArchiveError::PackError);
    }
    // This check is still needed after the one above: at up to 9 bits per byte, content near 2^32
    // bytes can pack to about 4.8 GB, beyond the 31-bit length.
    if (packed.size() >= stored_length_limit)
        return std::unexpected(ArchiveError::PackError);
    const auto offset = detail::append_to_file(dat, packed);
    if (!offset)
        return std::unexpected(offset.error());
    if (*offset >= offset_limit) {
        // No record could point there: the bytes go again, so retries never grow the file.
        (void)filesys::truncate_file(dat, *offset);
        return std::unexpected(ArchiveError::OffsetError);
    }
    return EntryRecord{.offset = static_cast<std::uint32_t>(*offset),
                       .packed_length = static_cast<std::uint32_t>(packed.size()),
                       .unpacked_length = static_cast<std::uint32_t>(content.size()),
                       .packed = true};
}

struct Contents {
    std::vector<EntryRecord> records;
    std::vector<std::string> names;
};

// Reads the header, then the names block that its first record points at. A header whose first
// record is all zeros decodes to no records and is refused here.
std::expected<Contents, ArchiveError> load(const ArchivePaths& paths) {
    const auto header = filesys::read_whole_file(paths.hed);
    if (!header)
        return std::unexpected(ArchiveError::HEDReadError);
    auto records = read_header_records(*header);
    if (!records)
        return std::unexpected(records.error());
    if (records->empty())
        return std::unexpected(ArchiveError::HEDFormatError);

    Contents contents{.records = std::move(*records), .names = {}};
    // A single record means no members, so the data file is not touched. An all-zero first record,
    // which is what an empty header yields, likewise means there is no names block.
    if (contents.records.size() == 1 || contents.records.front() == EntryRecord{})
        return contents;
    // A packed stream yields at most 100 bytes for every 2 bits (its shortest token), so a names
    // block claiming more than that is a damaged header: refused before its buffer is made.
    // (A member may claim more: its content is filled up with zeros.)
    const auto& block_record = contents.records.front();
    // 400 is 100 bytes times the four 2-bit tokens a byte holds: a 10-byte packed block may claim
    // at most 4000 bytes.
    if (block_record.packed &&
        block_record.unpacked_length > std::uint64_t{400} * block_record.packed_length)
        return std::unexpected(ArchiveError::LengthError);
    const auto block = read_stored(paths.dat, block_record);
    if (!block)
        return std::unexpected(block.error());
    auto names = read_names_block(*block);
    if (!names)
        return std::unexpected(names.error());
    contents.names = std::move(*names);
    return contents;
}

// Names and records are offset by one because records[0] is the names block. With names {"a", "b"}
// and two records, "a" maps to records[1], and "b" would need records[2], so it gives
// HEDFormatError. The first match wins.
std::expected<EntryRecord, ArchiveError> find_record(std::span<const EntryRecord> records,
                                                     std::span<const std::string> names,
                                                     std::string_view name) {
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] != name)
            continue;
        if (index + 1 >= records.size())
            return std::unexpected(ArchiveError::HEDFormatError);
        return records[index + 1];
    }
    return std::unexpected(ArchiveError::FileNotPresentError);
}

bool create_if_missing(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (fs::exists(status))
        return true;
    // Only a file that is surely absent is created; anything else is a read failure.
    if (status.type() != fs::file_type::not_found)
        return false;
    // Appending never truncates, even if the file appeared meanwhile.
    auto created = filesys::File::open(path, filesys::OpenMode::Append);
    return created && created->close();
}

fs::path directory_of(const fs::path& path) {
    return path.parent_path();
}

// Removes the compaction's temporary files unless they have been renamed into place.
class TemporaryFiles {
public:
    TemporaryFiles() = default;
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;
    // Runs on every return from compact. Once a temporary has been renamed into place, its name no
    // longer exists, so removing it finds nothing; errors are ignored.
    ~TemporaryFiles() {
        for (const auto& path : paths_) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    // The file is made empty in the directory of `beside`, so it sits beside the file it may
    // replace. It is recorded for removal only once it is closed.
    std::optional<fs::path> create(const fs::path& beside) {
        auto created = filesys::create_unique_file(directory_of(beside));
        if (!created || !created->file.close())
            return std::nullopt;
        paths_.push_back(created->path);
        return created->path;
    }

private:
    std::vector<fs::path> paths_;
};

} // namespace

std::expected<std::vector<std::uint8_t>, ArchiveError>
read_stored_bytes(const fs::path& dat, const EntryRecord& record) {
    return detail::read_region(dat, record.offset, record.packed_length);
}

// Unpacked records pass through as stored. UnpackError comes only from the codec's failures (empty
// stream, no memory); a damaged stream still yields damaged bytes of the recorded length.
std::expected<std::vector<std::uint8_t>, ArchiveError>
content_of_stored(const EntryRecord& record, std::vector<std::uint8_t> stored) {
    if (!record.packed)
        return stored;
    auto content = EntryCodec::unpack(stored, record.unpacked_length);
    if (!content)
        return std::unexpected(ArchiveError::UnpackError);
    return std::move(*content);
}

std::expected<EntryRecord, ArchiveError> PairContents::find(std::string_view name) const {
    return find_record(records, names, name);
}

// While a marker exists, the pair on disk may be half swapped, so nothing is read; not being able
// to tell is refused the same way.
std::expected<PairContents, ArchiveError> read_pair_contents(const ArchivePaths& paths) {
    const auto pending = replacement_pending(paths);
    if (!pending || *pending)
        return std::unexpected(ArchiveError::HEDReadError);
    auto contents = load(paths);
    if (!contents)
        return std::unexpected(contents.error());
    return PairContents{std::move(contents->records), std::move(contents->names)};
}

// Example: "data/game" gives "data/game.hed" and "data/game.dat", and "game.bin" gives
// "game.bin.hed", keeping ".bin".
ArchivePaths archive_paths_appending_extensions(const fs::path& archive) {
    ArchivePaths paths{.hed = archive, .dat = archive};
    paths.hed += ".hed";
    paths.dat += ".dat";
    return paths;
}

// Recovery comes first because the marker decides which header is the real one.
std::expected<ArchiveStore, ArchiveError> ArchiveStore::open(const ArchivePaths& paths) {
    if (auto recovered = recover_pair_replacement(paths); !recovered)
        return std::unexpected(recovered.error());
    if (!create_if_missing(paths.hed))
        return std::unexpected(ArchiveError::HEDReadError);
    auto contents = load(paths);
    if (!contents)
        return std::unexpected(contents.error());
    ArchiveStore store;
    store.hed_ = paths.hed;
    store.dat_ = paths.dat;
    store.records_ = std::move(contents->records);
    store.names_ = std::move(contents->names);
    store.mark_saved();
    return store;
}

std::expected<std::vector<std::uint8_t>, ArchiveError>
ArchiveStore::read_member(std::string_view name) const {
    const auto record = find_member(name);
    if (!record)
        return std::unexpected(record.error());
    return read_stored(dat_, *record);
}

std::expected<EntryRecord, ArchiveError> ArchiveStore::find_member(std::string_view name) const {
    return find_record(records_, names_, name);
}

// unsaved_from_ keeps only the offset of the first append since the last save; later appends lie
// past it, so cutting there drops them all. Example: if a 1000-byte data file gets appends at 1000
// and 1200, unsaved_from_ stays 1000.
std::expected<EntryRecord, ArchiveError>
ArchiveStore::append(std::span<const std::uint8_t> content) {
    auto record = append_packed(dat_, content);
    if (record && !unsaved_from_)
        unsaved_from_ = record->offset;
    return record;
}

std::expected<void, ArchiveError> ArchiveStore::add_member(std::string_view name,
                                                           std::span<const std::uint8_t> content) {
    // Walking backwards keeps the indices still to visit valid after an erase; each name's record
    // at index + 1 is removed with it.
    for (std::size_t index = names_.size(); index-- > 0;) {
        if (names_[index] != name)
            continue;
        names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(index));
        if (index + 1 < records_.size())
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index + 1));
    }
    // Keeps the rule of one record per name plus the names block's record, and checks it before
    // anything is appended.
    if (records_.size() != names_.size() + 1) {
        std::cerr << "Invalid file state " << records_.size() << ' ' << names_.size() << '\n';
        return std::unexpected(ArchiveError::FileStateError);
    }
    const auto record = append(content);
    if (!record)
        return std::unexpected(record.error());
    records_.push_back(*record);
    names_.emplace_back(name);
    return {};
}

// Same backward walk as add_member; the member's bytes stay in the data file, unreferenced until
// compact.
std::expected<void, ArchiveError> ArchiveStore::remove_member(std::string_view name) {
    bool found = false;
    for (std::size_t index = names_.size(); index-- > 0;) {
        if (names_[index] != name)
            continue;
        found = true;
        names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(index));
        if (index + 1 < records_.size())
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index + 1));
    }
    if (!found)
        return std::unexpected(ArchiveError::FileNotPresentError);
    return {};
}

// The block goes through append, so unsaved_from_ covers it too, and a failed save cuts it away
// along with the members.
std::expected<void, ArchiveError> ArchiveStore::write_names_and_header() {
    // A compaction interrupted since open is settled before the header changes again.
    if (auto recovered = recover_pair_replacement({.hed = hed_, .dat = dat_}); !recovered)
        return recovered;
    const auto block = write_names_block(names_);
    if (!block)
        return std::unexpected(block.error());
    const auto record = append(*block);
    if (!record)
        return std::unexpected(record.error());
    if (records_.empty())
        records_.push_back(*record);
    else
        records_.front() = *record;
    const auto header = write_header_records(records_);
    if (!header)
        return std::unexpected(header.error());
    // The header may only point at data that is on the disk.
    if (!filesys::sync_file(dat_))
        return std::unexpected(ArchiveError::DATWriteError);
    if (!filesys::write_file_atomically(hed_, *header))
        return std::unexpected(ArchiveError::HEDWriteError);
    return {};
}

std::expected<void, ArchiveError> ArchiveStore::save() {
    if (auto written = write_names_and_header(); !written) {
        // Every failed retry would append the same members again, until the data file passed
        // the 4 GiB its offsets can reach.
        (void)discard_unsaved();
        return written;
    }
    mark_saved();
    return {};
}

std::expected<void, ArchiveError> ArchiveStore::discard_unsaved() {
    // Memory is restored even when the truncation then fails; unsaved_from_ is kept in that case,
    // so a later call retries the cut.
    records_ = saved_records_;
    names_ = saved_names_;
    if (!unsaved_from_)
        return {};
    if (!filesys::truncate_file(dat_, *unsaved_from_))
        return std::unexpected(ArchiveError::DATWriteError);
    unsaved_from_.reset();
    return {};
}

void ArchiveStore::mark_saved() {
    saved_records_ = records_;
    saved_names_ = names_;
    unsaved_from_.reset();
}

// Copies members into a new pair on two temporary files and swaps it in. The copy follows names_,
// so unsaved additions and removals end up saved. Duplicate names collapse: with names {"a", "a"},
// the first "a" is read twice and the second add replaces the first.
std::expected<void, ArchiveError> ArchiveStore::compact() {
    TemporaryFiles temporaries;
    const auto new_dat = temporaries.create(dat_);
    // The header's temporary is made only once the data's exists; on either failure, the
    // destructor removes whatever was made.
    const auto new_hed = new_dat ? temporaries.create(hed_) : std::nullopt;
    if (!new_dat || !new_hed)
        return std::unexpected(ArchiveError::TempFileCreateError);
    const ArchivePaths replacement{.hed = *new_hed, .dat = *new_dat};

    auto fresh = ArchiveStore::open(replacement);
    if (!fresh)
        return std::unexpected(fresh.error());
    for (const std::string& name : names_) {
        const auto content = read_member(name);
        if (!content)
            return std::unexpected(content.error());
        if (auto added = fresh->add_member(name, *content); !added)
            return added;
    }
    if (auto saved = fresh->save(); !saved)
        return saved;
    // The same records are encoded again for the marker, which keeps a copy of the new header's
    // bytes.
    const auto header = write_header_records(fresh->records_);
    if (!header)
        return std::unexpected(header.error());

    // Copied before the swap, so the files that take the old names keep the old files'
    // permissions.
    filesys::copy_permissions(dat_, *new_dat);
    filesys::copy_permissions(hed_, *new_hed);
    const ArchivePaths pair{.hed = hed_, .dat = dat_};
    auto replacing = PairReplacement::begin(pair, replacement, *header);
    if (!replacing)
        return std::unexpected(replacing.error());
    // The three renames run in the order PairReplacement requires; a failure at any of them is
    // undone before the new header is in place.
    for (auto step : {&PairReplacement::move_old_data_aside, &PairReplacement::move_new_data_in,
                      &PairReplacement::move_new_header_in}) {
        if (auto done = (*replacing.*step)(); !done) {
            // If even this fails, the marker stays and the next open or save tries again.
            (void)replacing->undo();
            return done;
        }
    }
    // The new pair is in place; only tidying can fail now, and the next open retries that.
    const auto finished = replacing->finish();

    // Offsets have changed, so the store reloads from its own paths, which now hold the new pair.
    // finish's result is returned only afterwards, so the store matches the disk even when tidying
    // failed.
    auto contents = load(pair);
    if (!contents)
        return std::unexpected(contents.error());
    records_ = std::move(contents->records);
    names_ = std::move(contents->names);
    mark_saved();
    return finished;
}

} // namespace qel::archive
