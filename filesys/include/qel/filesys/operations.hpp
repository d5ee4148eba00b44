#pragma once
// Whole-file operations by path, each the system's own call on POSIX and on Windows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace qel::filesys {

// Whether the system's file names ignore letter case, so that "QEL.EXE" and "qel.exe" name one
// file: on Windows, not on POSIX.
#ifdef _WIN32
inline constexpr bool names_ignore_case = true;
#else
inline constexpr bool names_ignore_case = false;
#endif

// Renames `from` to `to`, replacing a file that exists there, in one step: the target is the old
// or the new file at every instant. On Windows also while the target exists (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); it fails while someone holds the target
// open without sharing its deletion.
std::expected<void, std::error_code> rename_over(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// Cuts an existing file to `size` bytes.
std::expected<void, std::error_code> truncate_file(const std::filesystem::path& path,
                                                   std::uint64_t size);

// Waits until an existing file's data are on the disk.
std::expected<void, std::error_code> sync_file(const std::filesystem::path& path);

// Waits until the entries of a directory (names created, renamed or removed in it) are on the
// disk, so that a later rename cannot reach the disk before an earlier one (POSIX; on Windows
// renames are written through at once, and this does nothing).
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& directory);

// Gives `to` the permission bits of `from` when both exist (POSIX; nothing on Windows).
// Best effort: a file that keeps its own bits is no failure.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the permission bits of an existing file let its group or others read it (POSIX; on
// Windows, where files carry access lists instead, always false).
std::expected<bool, std::error_code> readable_by_others(const std::filesystem::path& path);

// The system's own text for an error of these operations, in UTF-8 ("No space left on device"
// on POSIX; on Windows the system's message for the code, without its closing full stop).
std::string error_text(const std::error_code& error);

} // namespace qel::filesys
