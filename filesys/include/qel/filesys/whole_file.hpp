#pragma once
// Files read or written whole, in one call.

#include "qel/filesys/operations.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace qel::filesys {

// The whole file; std::errc::is_a_directory for a directory, std::errc::not_enough_memory when
// it cannot be held.
std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes`: a failure can leave a partly written file.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);

// Creates or replaces `target` so that it is the old or the new content at every instant: the
// bytes go to a uniquely named temporary file in the same directory (see unique_name.hpp), are
// flushed to the disk, and the file is renamed over the target. An existing target keeps its
// permissions (POSIX). On failure the target is as it was and the temporary file is gone. A
// target in use by another program is waited for up to `patience` (operations.hpp).
std::expected<void, std::error_code>
write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      InUsePatience patience = InUsePatience::zero());

// Replaces `target` by a copy of `source` the same way: streamed into a temporary file beside
// the target, flushed, given the source's permissions (POSIX), renamed over the target. Fails
// while the target is a running program on Windows (the rename is refused); on failure the
// target is as it was and the temporary file is gone.
std::expected<void, std::error_code> copy_file_atomically(const std::filesystem::path& source,
                                                          const std::filesystem::path& target);

} // namespace qel::filesys
