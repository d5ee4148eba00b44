#pragma once
// MD5 digests as the patch list writes them: 32 lower-case hexadecimal digits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qel {

// Both fail, rather than crash, when MD5 cannot be set up.
std::expected<std::string, std::error_code> digest_of_bytes(std::span<const std::uint8_t> bytes);

// Streams the file through the digest, so its size never matters for memory.
std::expected<std::string, std::error_code> file_digest(const std::filesystem::path& file);
// The same, given up (operation_canceled, the file closed) as soon as `go_on` says no; asked
// before each piece.
std::expected<std::string, std::error_code> file_digest(const std::filesystem::path& file,
                                                        const std::function<bool()>& go_on);

// For verifying downloads: 32 hexadecimal digits on both sides, letter case ignored.
bool digest_matches_ignoring_case(std::string_view computed, std::string_view listed);

} // namespace qel
