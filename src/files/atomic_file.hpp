#pragma once
// Whole-file writes that never leave a half-written target: the bytes go to a new file in the
// target's directory, which then replaces the target in one rename.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace qel {

// Creates or replaces `target`; an existing target keeps its permissions. On failure the target
// is as it was and the temporary file is gone.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes);

} // namespace qel
