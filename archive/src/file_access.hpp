#pragma once
// Whole-file and region access for the archive store. Every call opens and closes its file.

#include "qel/archive/archive_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qel::archive::detail {

// The whole file, or nothing when it cannot be opened, read or held in memory.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// `length` bytes from `offset`: DATReadError, OffsetError or LengthError on failure.
std::expected<std::vector<std::uint8_t>, ArchiveError>
read_region(const std::filesystem::path& path, std::uint32_t offset, std::uint32_t length);

// Appends `bytes` (creating the file when missing) and returns the offset they start at.
std::expected<std::uint64_t, ArchiveError> append_to_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes);

// Writes a sibling temporary file and renames it over `path`, so `path` is always either the old
// or the new content. Keeps the permissions of the file it replaces.
bool replace_file_atomically(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes);

// A new empty file in `directory` whose name starts with `stem`, created exclusively.
std::optional<std::filesystem::path> create_unique_file(const std::filesystem::path& directory,
                                                        const std::filesystem::path& stem);

} // namespace qel::archive::detail
