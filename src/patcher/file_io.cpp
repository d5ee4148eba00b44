/*
 * Loads a whole file as bytes, reading 64 KiB at a time and reporting a directory, an open failure
 * or a stream fault as an error code.
 */
#include "patcher/file_io.hpp"

#include <cerrno>
#include <fstream>

namespace qel {

std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Cleared first so that errno after a failed open reflects that open; if it stays zero, ENOENT
    // is reported.
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::unexpected(
            std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
    std::vector<std::uint8_t> bytes;
    char buffer[64 * 1024];
    while (stream) {
        stream.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
    }
    if (stream.bad())
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return bytes;
}

} // namespace qel
