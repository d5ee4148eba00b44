#pragma once
// One header/data archive pair opened for reading and patching.

#include "qel/archive/archive_error.hpp"
#include "qel/archive/archive_format.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::archive {

struct ArchivePaths {
    std::filesystem::path hed;
    std::filesystem::path dat;
};

// The pair of the archive X: X.hed and X.dat (the extensions are appended, never replaced).
ArchivePaths archive_paths_appending_extensions(const std::filesystem::path& archive);

// What a header file describes: the names block's record first, then one record per name.
struct PairContents {
    std::vector<EntryRecord> records;
    std::vector<std::string> names;

    // The first member of this name (compared byte for byte): FileNotPresentError when none,
    // HEDFormatError when the name has no record.
    std::expected<EntryRecord, ArchiveError> find(std::string_view name) const;
};

// The pair as ArchiveStore::open would see it, read without changing anything: no header file is
// created and no interrupted compaction settled (HEDReadError while one is pending).
std::expected<PairContents, ArchiveError> read_pair_contents(const ArchivePaths& paths);

// The bytes a record points at in the data file, as stored.
std::expected<std::vector<std::uint8_t>, ArchiveError>
read_stored_bytes(const std::filesystem::path& dat, const EntryRecord& record);
// A member's content from its stored bytes (unpacked when the record says packed).
std::expected<std::vector<std::uint8_t>, ArchiveError>
content_of_stored(const EntryRecord& record, std::vector<std::uint8_t> stored);

class ArchiveStore {
public:
    // Creates an empty header file when there is none; never truncates an existing one. First
    // finishes or undoes a compaction that was interrupted (pair_replacement.hpp).
    static std::expected<ArchiveStore, ArchiveError> open(const ArchivePaths& paths);

    // FileNotPresentError when no member has this name (compared byte for byte).
    std::expected<std::vector<std::uint8_t>, ArchiveError> read_member(std::string_view name) const;
    // The record read_member reads, with the same errors.
    std::expected<EntryRecord, ArchiveError> find_member(std::string_view name) const;
    // Packs and appends `content`, replacing every member of the same name (in memory until save).
    std::expected<void, ArchiveError> add_member(std::string_view name,
                                                 std::span<const std::uint8_t> content);
    // Forgets every member of this name (in memory until save; its bytes stay in the data file
    // until a compaction). FileNotPresentError when no member has this name.
    std::expected<void, ArchiveError> remove_member(std::string_view name);
    // Appends a new names block and replaces the header file (through a temporary file, so the
    // old header stays whole when writing fails). A failed save discards what was appended since
    // open or the last save, as discard_unsaved does.
    std::expected<void, ArchiveError> save();
    // Cuts the data file back to its size before the appends since open or the last save, and
    // forgets the members they added: the store is again the pair its header file describes.
    std::expected<void, ArchiveError> discard_unsaved();
    // Rebuilds both files without unreferenced bytes, then reloads. The new pair is built under
    // temporary names beside the old one and replaces it recoverably (pair_replacement.hpp): a
    // failure leaves the old pair, and so does a crash, unless the new one was complete.
    std::expected<void, ArchiveError> compact();

    const std::filesystem::path& hed() const { return hed_; }
    const std::filesystem::path& dat() const { return dat_; }
    const std::vector<EntryRecord>& records() const { return records_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    ArchiveStore() = default;
    std::expected<EntryRecord, ArchiveError> append(std::span<const std::uint8_t> content);
    std::expected<void, ArchiveError> write_names_and_header();
    void mark_saved();

    std::filesystem::path dat_;
    std::filesystem::path hed_;
    std::vector<EntryRecord> records_;
    std::vector<std::string> names_;
    // As the header file has them, and the data file's size before the first unsaved append.
    std::vector<EntryRecord> saved_records_;
    std::vector<std::string> saved_names_;
    std::optional<std::uint64_t> unsaved_from_;
};

} // namespace qel::archive
