#pragma once
// The game's ini file must carry its check section; it is appended when missing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace qel {

inline constexpr std::string_view ini_marker = "[CheckQEL]";
inline constexpr std::string_view ini_block = "\r\n[CheckQEL]\r\nOK\r\n";

// A leading byte-order mark picks UTF-8, UTF-16 LE or UTF-16 BE and is dropped; without one the
// bytes are UTF-8. Malformed input becomes U+FFFD, so decoding never fails.
std::string decode_text(std::span<const std::uint8_t> bytes);

// Leaves a file holding the marker untouched; otherwise rewrites it as UTF-8 without a
// byte-order mark with the block appended.
std::expected<void, std::error_code> check_ini(const std::filesystem::path& install_dir);

} // namespace qel
