#pragma once
// Files only their owner may read, for the release signing key.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace qel::publish {

// Creates `path` exclusively (an existing file, or a link, is never replaced), readable and
// writable by the owner only on POSIX (0600 from the start: no moment with wider rights), and
// writes `bytes`. On Windows the file gets a protected access list that grants the current user
// alone. A file left half written is removed. The error is a display text.
std::expected<void, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes);

} // namespace qel::publish
