#pragma once
// The installation's record of the highest release it has accepted, so that a host cannot
// bring back an older signed release (replay). One small file of ours in the installation
// directory:
//
//   qel-accepted-release 1
//   release <N>
//   sha256 <64 lower-case hex digits: SHA-256 of the two lines above, line feeds included>
//
// The record is replaced atomically. A record that exists but cannot be read as exactly this
// (a damaged disk, a hand edit) never counts as absent, which would lower the bar silently:
// it is an error, and the launcher refuses the release until the file is deleted by hand,
// which accepts the server's release again as on a fresh installation.

#include "signing/signing_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::signing {

inline constexpr std::string_view release_record_name = "qel-launcher.release";

// The record is far smaller; a larger file is damaged.
inline constexpr std::size_t max_release_record_size = 256;

std::filesystem::path release_record_path(const std::filesystem::path& install_dir);

Result<std::string> release_record_text(std::uint64_t release);

// Nothing when there is no file (a fresh installation); RecordDamaged when the file is not a
// record in the exact form; Io when it exists but cannot be read.
Result<std::optional<std::uint64_t>> read_release_record(const std::filesystem::path& file);

Result<void> write_release_record(const std::filesystem::path& file, std::uint64_t release);

// Checks `release` against the record without writing: an older release is an OlderRelease
// error, a damaged or unreadable record its own error.
Result<void> check_release(const std::filesystem::path& file, std::uint64_t release);

// The same check, then a newer release (or the first) is recorded; the same one leaves the
// file alone.
Result<void> accept_release(const std::filesystem::path& file, std::uint64_t release);

} // namespace qel::signing
