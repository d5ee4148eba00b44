#pragma once
// A lock file that cannot be swapped while it is held. A lock on a file that has been renamed
// away (or replaced by another file of that name) no longer stops anyone: the next process
// opens the new file and takes its lock too. So the holder keeps the name bound to its lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace qel::filesys {

// Held while it lives; the system lets go of it with the process however that ends.
class FileLock {
public:
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the system's exclusive lock on the file at `path` (created when missing, never
    // written) without waiting; nothing while another handle holds it. On Windows the file stays
    // open without delete sharing, so nobody can rename or delete it meanwhile. On POSIX, where
    // an open file can be renamed, the file locked is checked to be still the one at `path`
    // (else it is opened and locked again), and the directory that holds it is locked as well,
    // so that a holder whose file was renamed away afterwards is still met.
    static std::expected<std::optional<FileLock>, std::error_code>
    try_take(const std::filesystem::path& path);

private:
    using Handle = std::intptr_t;
    static constexpr Handle no_handle = -1;
    FileLock(Handle file, Handle directory) : file_(file), directory_(directory) {}
    void release() noexcept;

    Handle file_ = no_handle;
    Handle directory_ = no_handle;
};

} // namespace qel::filesys
