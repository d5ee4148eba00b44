#pragma once
// ZIP archives made by the tests themselves: with libzip for what it writes, by hand for what
// it cannot (Zstandard entries, ZIP64 records on small archives).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <qel/filesys/temp_file.hpp>
#include <span>
#include <string>
#include <vector>

namespace qel::test {

inline constexpr std::uint16_t zip_stored = 0;
inline constexpr std::uint16_t zip_deflate = 8;
inline constexpr std::uint16_t zip_bzip2 = 12;
inline constexpr std::uint16_t zip_zstd = 93;

struct ZipSpec {
    std::string name; // raw bytes as stored
    std::string content{};
    std::uint16_t method = zip_stored;
    bool encrypted = false;
    // Written without the UTF-8 flag, so readers take the name as code page 437.
    bool cp437_name = false;
    std::optional<std::uint32_t> unix_mode{};
    // The uncompressed size the headers declare, when not the content's (make_raw_zip only).
    std::optional<std::uint64_t> declared_size{};
};

// Methods stored, deflate and bzip2, written by libzip.
std::vector<std::uint8_t> make_zip(const std::vector<ZipSpec>& entries);

// Written by hand: stored, deflate and Zstandard entries (any other method number is written
// with the content as it is), with ZIP64 extra fields and end records when `zip64` is set.
std::vector<std::uint8_t> make_raw_zip(const std::vector<ZipSpec>& entries, bool zip64);

// Flips the stored CRC-32 of the first entry named `name` in the local and central headers.
void corrupt_crc(std::vector<std::uint8_t>& zip, const std::string& name);

// A self-deleting temporary file in `directory` holding `bytes`, as a finished download is.
filesys::TempFile temp_file_with(const std::filesystem::path& directory,
                                 std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> bytes_of(const std::string& text);

} // namespace qel::test
