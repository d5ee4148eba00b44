#pragma once
// One open file. The handle is closed when the object goes; close() reports what closing found.
// Handles are never inherited by started processes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace qel::filesys {

enum class OpenMode {
    Read,             // an existing file, for reading
    ReadWrite,        // an existing file, read and written
    Append,           // created when missing, never truncated; read and written
    CreateOrTruncate, // created, or emptied when it exists; read and written
    CreateNew,        // created exclusively: std::errc::file_exists when the name is taken
    // Created exclusively and deleted by the system when the handle closes, even when the
    // process is killed: on POSIX the name goes at once, on Windows with the handle (which
    // nobody else may open meanwhile).
    CreateNewDeletedOnClose,
};

// Permissions of a file the open creates.
enum class Access {
    Shared,    // POSIX: 0666 less the umask; Windows: the directory's access rights
    OwnerOnly, // POSIX: 0600; Windows: a protected access list granting the current user alone
};

class File {
public:
    static std::expected<File, std::error_code> open(const std::filesystem::path& path,
                                                     OpenMode mode, Access access = Access::Shared);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Writes all of `bytes` at the end of the file.
    std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
    // Reads up to `buffer.size()` bytes at `offset`; how many were read (0 at the end).
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<std::uint8_t> buffer) const;
    std::expected<std::uint64_t, std::error_code> size() const;
    std::expected<void, std::error_code> truncate(std::uint64_t size);
    // Waits until the file's data are on the disk.
    std::expected<void, std::error_code> sync();
    // Takes the system's exclusive lock on the file without waiting (flock on POSIX, LockFileEx
    // on Windows): true when taken, false while another handle holds it, in this process or
    // another. The lock goes with the handle, and with the process however it ends.
    std::expected<bool, std::error_code> try_lock();
    // Closes now; a failure here can be the first report of a failed write.
    std::expected<void, std::error_code> close();

private:
    using Handle = std::intptr_t;
    static constexpr Handle no_handle = -1;
    explicit File(Handle handle) : handle_(handle) {}

    Handle handle_ = no_handle;
};

} // namespace qel::filesys
