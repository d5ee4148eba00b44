#include "qel/archive/archive_store.hpp"

#include "file_access.hpp"
#include "qel/archive/entry_codec.hpp"

#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t offset_limit = std::uint64_t{1} << 32;
constexpr std::size_t stored_length_limit = std::size_t{1} << 31;

std::expected<std::vector<std::uint8_t>, ArchiveError> read_stored(const fs::path& dat,
                                                                   const EntryRecord& record) {
    auto stored = detail::read_region(dat, record.offset, record.packed_length);
    if (!stored || !record.packed)
        return stored;
    auto content = EntryCodec::unpack(*stored, record.unpacked_length);
    if (!content)
        return std::unexpected(ArchiveError::UnpackError);
    return std::move(*content);
}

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
    if (packed.size() >= stored_length_limit)
        return std::unexpected(ArchiveError::PackError);
    const auto offset = detail::append_to_file(dat, packed);
    if (!offset)
        return std::unexpected(offset.error());
    if (*offset >= offset_limit)
        return std::unexpected(ArchiveError::OffsetError);
    return EntryRecord{.offset = static_cast<std::uint32_t>(*offset),
                       .packed_length = static_cast<std::uint32_t>(packed.size()),
                       .unpacked_length = static_cast<std::uint32_t>(content.size()),
                       .packed = true};
}

struct Contents {
    std::vector<EntryRecord> records;
    std::vector<std::string> names;
};

std::expected<Contents, ArchiveError> load(const ArchivePaths& paths) {
    const auto header = detail::read_whole_file(paths.hed);
    if (!header)
        return std::unexpected(ArchiveError::HEDReadError);
    auto records = read_header_records(*header);
    if (!records)
        return std::unexpected(records.error());
    if (records->empty())
        return std::unexpected(ArchiveError::HEDFormatError);

    Contents contents{.records = std::move(*records), .names = {}};
    if (contents.records.size() == 1 || contents.records.front() == EntryRecord{})
        return contents;
    // A packed stream yields at most 100 bytes for every 2 bits (its shortest token), so a names
    // block claiming more than that is a damaged header: refused before its buffer is made.
    // (A member may claim more: its content is filled up with zeros.)
    const auto& block_record = contents.records.front();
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

bool create_if_missing(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (fs::exists(status))
        return true;
    // Only a file that is surely absent is created; anything else is a read failure.
    if (status.type() != fs::file_type::not_found)
        return false;
    // Appending never truncates, even if the file appeared meanwhile.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    return static_cast<bool>(out);
}

fs::path directory_of(const fs::path& path) {
    auto directory = path.parent_path();
    return directory.empty() ? fs::path(".") : directory;
}

// Removes the compaction's temporary files unless they have been renamed into place.
class TemporaryFiles {
public:
    TemporaryFiles() = default;
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;
    ~TemporaryFiles() {
        for (const auto& path : paths_) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    std::optional<fs::path> create(const fs::path& beside) {
        fs::path stem = ".";
        stem += beside.filename();
        stem += ".compact";
        auto path = detail::create_unique_file(directory_of(beside), stem);
        if (path)
            paths_.push_back(*path);
        return path;
    }

private:
    std::vector<fs::path> paths_;
};

void copy_permissions(const fs::path& from, const fs::path& to) {
    std::error_code error;
    const auto status = fs::status(from, error);
    if (!error && fs::exists(status))
        fs::permissions(to, status.permissions(), error);
}

} // namespace

ArchivePaths archive_paths_appending_extensions(const fs::path& archive) {
    ArchivePaths paths{.hed = archive, .dat = archive};
    paths.hed += ".hed";
    paths.dat += ".dat";
    return paths;
}

std::expected<ArchiveStore, ArchiveError> ArchiveStore::open(const ArchivePaths& paths) {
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
    return store;
}

std::expected<std::vector<std::uint8_t>, ArchiveError>
ArchiveStore::read_member(std::string_view name) const {
    for (std::size_t index = 0; index < names_.size(); ++index) {
        if (names_[index] != name)
            continue;
        if (index + 1 >= records_.size())
            return std::unexpected(ArchiveError::HEDFormatError);
        return read_stored(dat_, records_[index + 1]);
    }
    return std::unexpected(ArchiveError::FileNotPresentError);
}

std::expected<void, ArchiveError> ArchiveStore::add_member(std::string_view name,
                                                           std::span<const std::uint8_t> content) {
    for (std::size_t index = names_.size(); index-- > 0;) {
        if (names_[index] != name)
            continue;
        names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(index));
        if (index + 1 < records_.size())
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index + 1));
    }
    if (records_.size() != names_.size() + 1) {
        std::cerr << "Invalid file state " << records_.size() << ' ' << names_.size() << '\n';
        return std::unexpected(ArchiveError::FileStateError);
    }
    const auto record = append_packed(dat_, content);
    if (!record)
        return std::unexpected(record.error());
    records_.push_back(*record);
    names_.emplace_back(name);
    return {};
}

std::expected<void, ArchiveError> ArchiveStore::save() {
    const auto block = write_names_block(names_);
    if (!block)
        return std::unexpected(block.error());
    const auto record = append_packed(dat_, *block);
    if (!record)
        return std::unexpected(record.error());
    if (records_.empty())
        records_.push_back(*record);
    else
        records_.front() = *record;
    const auto header = write_header_records(records_);
    if (!header)
        return std::unexpected(header.error());
    if (!detail::replace_file_atomically(hed_, *header))
        return std::unexpected(ArchiveError::HEDWriteError);
    return {};
}

std::expected<void, ArchiveError> ArchiveStore::compact() {
    TemporaryFiles temporaries;
    const auto new_dat = temporaries.create(dat_);
    const auto new_hed = new_dat ? temporaries.create(hed_) : std::nullopt;
    if (!new_dat || !new_hed)
        return std::unexpected(ArchiveError::TempFileCreateError);

    auto fresh = ArchiveStore::open(ArchivePaths{.hed = *new_hed, .dat = *new_dat});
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

    copy_permissions(dat_, *new_dat);
    copy_permissions(hed_, *new_hed);
    std::error_code error;
    fs::rename(*new_dat, dat_, error);
    if (error)
        return std::unexpected(ArchiveError::DATWriteError);
    fs::rename(*new_hed, hed_, error);
    if (error)
        return std::unexpected(ArchiveError::HEDWriteError);

    auto contents = load(ArchivePaths{.hed = hed_, .dat = dat_});
    if (!contents)
        return std::unexpected(contents.error());
    records_ = std::move(contents->records);
    names_ = std::move(contents->names);
    return {};
}

} // namespace qel::archive
