#include "file_access.hpp"

#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace qel::archive::detail {
namespace {

// Creates `path` as a new empty file; false when it exists already or cannot be created.
bool create_new_file(const std::filesystem::path& path) {
#ifdef _WIN32
    // mingw's library refuses std::ios::noreplace on every call; the C runtime's O_EXCL works.
    const int fd =
        ::_wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return false;
    ::_close(fd);
    return true;
#else
    std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::noreplace);
    return static_cast<bool>(out);
#endif
}

std::optional<std::uint64_t> stream_size(std::ifstream& in) {
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (!in || end < 0)
        return std::nullopt;
    in.seekg(0, std::ios::beg);
    return static_cast<std::uint64_t>(end);
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const auto size = stream_size(in);
    // std::streamsize is 32 bits in a 32-bit program like size_t: a file of 2 GiB or more would
    // be read with a negative count.
    if (!size || !std::in_range<std::size_t>(*size) || !std::in_range<std::streamsize>(*size))
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(*size));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

std::expected<std::vector<std::uint8_t>, ArchiveError>
read_region(const std::filesystem::path& path, std::uint32_t offset, std::uint32_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(ArchiveError::DATReadError);
    const auto size = stream_size(in);
    if (!size)
        return std::unexpected(ArchiveError::DATReadError);
    if (length == 0)
        return std::vector<std::uint8_t>{};
    // Checked before allocating, so a damaged record cannot ask for 2 GiB of a small file.
    if (std::uint64_t{offset} + length > *size)
        return std::unexpected(ArchiveError::LengthError);
    if (!in.seekg(static_cast<std::streamoff>(offset), std::ios::beg))
        return std::unexpected(ArchiveError::OffsetError);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ArchiveError::LengthError);
    } catch (const std::length_error&) {
        return std::unexpected(ArchiveError::LengthError);
    }
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in.gcount()) < length)
        return std::unexpected(in.bad() ? ArchiveError::DATReadError : ArchiveError::LengthError);
    return bytes;
}

std::expected<std::uint64_t, ArchiveError> append_to_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
        return std::unexpected(ArchiveError::DATWriteError);
    out.seekp(0, std::ios::end);
    const auto end = out.tellp();
    if (!out || end < 0)
        return std::unexpected(ArchiveError::DATWriteError);
    if (!bytes.empty())
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        return std::unexpected(ArchiveError::DATWriteError);
    return static_cast<std::uint64_t>(end);
}

std::optional<std::filesystem::path> create_unique_file(const std::filesystem::path& directory,
                                                        const std::filesystem::path& stem) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = directory / stem;
        candidate += "." + std::to_string(random()) + ".tmp";
        if (create_new_file(candidate))
            return candidate;
        std::error_code ignored;
        if (!std::filesystem::exists(candidate, ignored))
            return std::nullopt; // not a name clash: the directory refuses new files
    }
    return std::nullopt;
}

bool replace_file_atomically(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes) {
    auto directory = path.parent_path();
    if (directory.empty())
        directory = ".";
    std::filesystem::path stem = ".";
    stem += path.filename();
    const auto temporary = create_unique_file(directory, stem);
    if (!temporary)
        return false;
    std::error_code error;
    {
        std::ofstream out(*temporary, std::ios::binary | std::ios::trunc);
        if (out && !bytes.empty())
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(*temporary, error);
            return false;
        }
    }
    const auto old_status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(old_status))
        std::filesystem::permissions(*temporary, old_status.permissions(), error);
    std::filesystem::rename(*temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(*temporary, ignored);
        return false;
    }
    return true;
}

} // namespace qel::archive::detail
