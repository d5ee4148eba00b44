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

class ArchiveStore {
public:
    // Creates an empty header file when there is none; never truncates an existing one. First
    // finishes or undoes a compaction that was interrupted (pair_replacement.hpp).
    static std::expected<ArchiveStore, ArchiveError> open(const ArchivePaths& paths);

    // FileNotPresentError when no member has this name (compared byte for byte).
    std::expected<std::vector<std::uint8_t>, ArchiveError> read_member(std::string_view name) const;
    // Packs and appends `content`, replacing every member of the same name (in memory until save).
    std::expected<void, ArchiveError> add_member(std::string_view name,
                                                 std::span<const std::uint8_t> content);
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
