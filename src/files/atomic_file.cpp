/*
 * Writes a whole file through a hidden, randomly named sibling in the target's directory. All
 * bytes go into that sibling, and then the platform replaces the target with it. The temporary is
 * removed on any failure after it was opened.
 */
#include "files/atomic_file.hpp"

#include "platform/platform.hpp"

#include <cerrno>
#include <fstream>
#include <random>
#include <string>

namespace qel {
namespace {

// Returns 16 hex digits: four random_device draws, each giving its low four nibbles lowest first,
// so a draw of 0x1234abcd contributes "dcba".
std::string random_suffix() {
    std::random_device random;
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 4; ++i) {
        auto value = random();
        for (int j = 0; j < 4; ++j, value >>= 4)
            suffix.push_back(digits[value & 0x0f]);
    }
    return suffix;
}

// Callers clear errno before the call that may set it, so a nonzero value belongs to that call;
// otherwise the given fallback is reported.
std::error_code last_error_or(std::errc fallback) {
    return errno != 0 ? std::error_code(errno, std::generic_category())
                      : std::make_error_code(fallback);
}

} // namespace

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes) {
    const auto directory = target.parent_path();
    std::filesystem::path temporary;
    std::ofstream stream;
    // 64 random bits make a clash unlikely; a name that exists is never reused.
    for (int attempt = 0; attempt < 16 && !stream.is_open(); ++attempt) {
        // For a target "save.dat" this yields ".save.dat.<16 hex>.part", hidden and beside the
        // target.
        std::filesystem::path name = ".";
        name += target.filename();
        name += "." + random_suffix() + ".part";
        temporary = directory / name;
        std::error_code exists_error;
        // An existing name, or one whose existence cannot be checked, is skipped; sixteen skips
        // end the write with file_exists.
        if (std::filesystem::exists(temporary, exists_error) || exists_error)
            continue;
        errno = 0;
        stream.open(temporary, std::ios::binary | std::ios::trunc);
        // A failed open is not retried under another name; it ends the write at once.
        if (!stream.is_open())
            return std::unexpected(last_error_or(std::errc::io_error));
    }
    if (!stream.is_open())
        return std::unexpected(std::make_error_code(std::errc::file_exists));

    errno = 0;
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error in the last write only shows in fail() after close.
    stream.close();
    std::error_code ignored;
    if (stream.fail()) {
        auto error = last_error_or(std::errc::io_error);
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(error);
    }
    if (auto replaced = platform::replace_file(temporary, target); !replaced) {
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(replaced.error());
    }
    return {};
}

} // namespace qel
