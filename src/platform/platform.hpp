#pragma once
// Everything the launcher needs from the operating system. Only the files below src/platform/
// include operating-system headers; a POSIX and a Win32 implementation provide this interface.

#include "platform/system_proxy.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qel::platform {

// Makes the system load libraries that are named without a path only from its own directory
// (System32) on Windows, never from the executable's folder or the current directory, where
// anyone may have dropped a DLL of that name. Nothing to do on POSIX. Called first in main.
void restrict_library_search();

// Whether the two paths name one existing file, however each is spelled (letter case, "..",
// short names, links): same device and inode on POSIX, same volume and file index on Windows.
// False when either cannot be opened.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Full path of the running executable, as the system reports it for this process.
std::expected<std::filesystem::path, std::error_code> current_executable_path();

// Starts `program` with `arguments` (not including the program itself) as an independent
// process: standard streams and environment inherited, not waited for, no handle kept.
// On Windows the command line is quoted by the usual rules.
std::expected<void, std::error_code> start_detached_process(const std::filesystem::path& program,
                                                            std::span<const std::string> arguments);

std::expected<void, std::error_code> set_current_directory(const std::filesystem::path& directory);

// Asks the system to open `address` with its default handler and returns at once.
// Whether that worked is not reported: callers ignore it.
void open_in_browser(std::string_view address);

void sleep_for(std::chrono::milliseconds duration);

// Makes standard output carry bytes unchanged: on Windows it translates LF to CR LF otherwise.
void use_binary_standard_output();

// The proxies of the user's system settings: on Windows the current user's Internet Settings
// (used only while ProxyEnable is set, ProxyServer parsed by parse_proxy_server_setting); on
// POSIX none, since proxies there come only from the environment. Unreadable settings: none.
ProxySettings system_proxies();

// Copies `source` over `target` (created or overwritten; it takes the source's permissions on
// POSIX). Fails while `target` is a running program: on Windows, and on Linux as "text file busy".
// Not std::filesystem::copy_file: with g++ 12 on Windows it refuses to overwrite any file on the
// source's drive, taking every such pair for one file.
std::expected<void, std::error_code> copy_file_over(const std::filesystem::path& source,
                                                    const std::filesystem::path& target);

// Replaces `target` by a file that already exists in the same directory, atomically
// (rename over the target); keeps the target's permissions on POSIX.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& target);

// An exclusively created file that the system deletes when it is closed, even when the
// process is killed: on POSIX the name is removed right after creation, on Windows the file
// is opened with FILE_FLAG_DELETE_ON_CLOSE.
class TempFile {
public:
    // Creates `directory` / `name`; fails with std::errc::file_exists when the name is taken.
    static std::expected<TempFile, std::error_code>
    create_exclusive(const std::filesystem::path& directory, const std::string& name);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Writes all of `bytes` at the current position.
    std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
    // Reads up to `buffer.size()` bytes at `offset`; returns how many were read (0 at the end).
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<std::uint8_t> buffer) const;
    std::expected<std::uint64_t, std::error_code> size() const;
    // The path the file was created under (already removed on POSIX).
    const std::filesystem::path& path() const { return path_; }

private:
    using Handle = std::intptr_t;
    TempFile(Handle handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    void close();

    Handle handle_ = -1;
    std::filesystem::path path_;
};

} // namespace qel::platform
