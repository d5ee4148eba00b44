#pragma once
// The byte layout of archive pairs: 12-byte header records and the names block.

#include "qel/archive/archive_error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qel::archive {

struct EntryRecord {
    std::uint32_t offset = 0;
    std::uint32_t packed_length = 0; // below 2^31
    std::uint32_t unpacked_length = 0;
    bool packed = false;
    bool operator==(const EntryRecord&) const = default;
};

std::expected<std::vector<EntryRecord>, ArchiveError>
read_header_records(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, ArchiveError>
write_header_records(std::span<const EntryRecord> records);
// Names are returned as UTF-8; each stored byte is the code point of the same value.
std::expected<std::vector<std::string>, ArchiveError>
read_names_block(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, ArchiveError>
write_names_block(std::span<const std::string> names);

} // namespace qel::archive
