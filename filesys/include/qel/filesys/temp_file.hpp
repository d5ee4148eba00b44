#pragma once
// A temporary file that the system deletes when it is closed, even when the process is killed.

#include "qel/filesys/file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace qel::filesys {

class TempFile {
public:
    // Creates `directory` / `name` exclusively; std::errc::file_exists when the name is taken.
    // On POSIX the name is removed right after creation, on Windows when the file is closed.
    static std::expected<TempFile, std::error_code>
    create_exclusive(const std::filesystem::path& directory, const std::string& name);

    // Writes all of `bytes` at the end of the file, whatever was read before.
    std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes) {
        return file_.write(bytes);
    }
    // Reads up to `buffer.size()` bytes at `offset`; returns how many were read (0 at the end).
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<std::uint8_t> buffer) const {
        return file_.read_at(offset, buffer);
    }
    std::expected<std::uint64_t, std::error_code> size() const { return file_.size(); }
    // The path the file was created under (already removed on POSIX).
    const std::filesystem::path& path() const { return path_; }
    // For readers that take any open file.
    const File& file() const { return file_; }

private:
    TempFile(File file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}

    File file_;
    std::filesystem::path path_;
};

} // namespace qel::filesys
