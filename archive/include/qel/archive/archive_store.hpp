#pragma once
// One header/data archive pair opened for reading and patching.

#include "qel/archive/archive_error.hpp"
#include "qel/archive/archive_format.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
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
    // Creates an empty header file when there is none; never truncates an existing one.
    static std::expected<ArchiveStore, ArchiveError> open(const ArchivePaths& paths);

    // FileNotPresentError when no member has this name (compared byte for byte).
    std::expected<std::vector<std::uint8_t>, ArchiveError> read_member(std::string_view name) const;
    // Packs and appends `content`, replacing every member of the same name (in memory until save).
    std::expected<void, ArchiveError> add_member(std::string_view name,
                                                 std::span<const std::uint8_t> content);
    // Appends a new names block and replaces the header file (through a temporary file, so the
    // old header stays whole when writing fails).
    std::expected<void, ArchiveError> save();
    // Rebuilds both files without unreferenced bytes, then reloads. The new pair is built under
    // temporary names beside the old one; a failure before the renames leaves the old pair as is.
    std::expected<void, ArchiveError> compact();

    const std::filesystem::path& hed() const { return hed_; }
    const std::filesystem::path& dat() const { return dat_; }
    const std::vector<EntryRecord>& records() const { return records_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    ArchiveStore() = default;

    std::filesystem::path dat_;
    std::filesystem::path hed_;
    std::vector<EntryRecord> records_;
    std::vector<std::string> names_;
};

} // namespace qel::archive
