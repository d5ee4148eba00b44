/*
 * Reads a whole file into memory in 64 KiB chunks. A directory, a failed open, exhausted memory
 * and a stream error each become an error code.
 */
#include "files/file_io.hpp"

#include <cerrno>
#include <fstream>
#include <new>
#include <stdexcept>

namespace qel {

std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& file) {
    std::error_code error;
    // A directory is refused before any open; an error from this check itself is ignored and left
    // for the open to report.
    if (std::filesystem::is_directory(file, error))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::unexpected(
            std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
    std::vector<std::uint8_t> bytes;
    char buffer[64 * 1024];
    try {
        while (stream) {
            stream.read(buffer, sizeof buffer);
            // gcount also covers the short final read, so the last partial chunk is kept before
            // the loop sees end of file.
            bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
        }
    } catch (const std::bad_alloc&) {
        // A file larger than this process can hold (likelier in a 32-bit program).
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    } catch (const std::length_error&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    // Reaching end of file sets failbit as well, so only badbit marks a real read error.
    if (stream.bad())
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return bytes;
}

} // namespace qel
