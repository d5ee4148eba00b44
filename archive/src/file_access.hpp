#pragma once
// Region access to the data file. Every call opens and closes the file.

#include "qel/archive/archive_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace qel::archive::detail {

// `length` bytes from `offset`: DATReadError, OffsetError or LengthError on failure.
std::expected<std::vector<std::uint8_t>, ArchiveError>
read_region(const std::filesystem::path& path, std::uint32_t offset, std::uint32_t length);

// Appends `bytes` (creating the file when missing) and returns the offset they start at. A write
// that fails cuts the file back to that offset: nothing of it stays.
std::expected<std::uint64_t, ArchiveError> append_to_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes);

} // namespace qel::archive::detail
