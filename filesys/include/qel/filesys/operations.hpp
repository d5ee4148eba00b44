#pragma once
// Whole-file operations by path, each the system's own call on POSIX and on Windows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qel::filesys {

// Whether the system's file names ignore letter case, so that "QEL.EXE" and "qel.exe" name one
// file: on Windows, not on POSIX.
#ifdef _WIN32
inline constexpr bool names_ignore_case = true;
#else
inline constexpr bool names_ignore_case = false;
#endif

// How long a replace or rename waits for another program that holds the file open, on Windows
// (a virus scanner or an indexer, for a moment): it is tried again after growing pauses while
// it fails with a sharing violation or access denied, and then fails with in_use_error().
// Zero: it fails at once with the system's error. POSIX never refuses for that reason.
using InUsePatience = std::chrono::milliseconds;
// What the launcher gives a file it replaces.
inline constexpr InUsePatience launcher_in_use_patience{10'000};

// The error of an operation that waited its whole patience for a file in use by another program.
std::error_code in_use_error();
bool is_in_use_error(const std::error_code& error);

struct DirectoryEntry {
    std::filesystem::path name;
    bool regular_file = false;
};

// What `directory` holds (not below it), without "." and "..": the system's own listing, which
// on Windows also lists a directory deeper than the classic path limit.
std::expected<std::vector<DirectoryEntry>, std::error_code>
list_directory(const std::filesystem::path& directory);

// Renames `from` to `to`, replacing a file that exists there, in one step: the target is the old
// or the new file at every instant. On Windows also while the target exists (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); it fails while someone holds the target
// open without sharing its deletion, at once or after `patience`.
std::expected<void, std::error_code> rename_over(const std::filesystem::path& from,
                                                 const std::filesystem::path& to,
                                                 InUsePatience patience = InUsePatience::zero());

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
