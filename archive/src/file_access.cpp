/*
 * Reads a byte range of the data file into a vector, or appends bytes to it and returns the offset
 * where they begin. Each call opens its own handle, checks the file's size first and maps every
 * failure to an ArchiveError. A read checks the requested range against that size before
 * allocating, and an append cuts the file back to its old end when writing or closing fails.
 */
#include "file_access.hpp"

#include <new>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <stdexcept>

namespace qel::archive::detail {

using filesys::File;
using filesys::OpenMode;

std::expected<std::vector<std::uint8_t>, ArchiveError>
read_region(const std::filesystem::path& path, std::uint32_t offset, std::uint32_t length) {
    auto file = File::open(path, OpenMode::Read);
    if (!file)
        return std::unexpected(ArchiveError::DATReadError);
    const auto size = file->size();
    if (!size)
        return std::unexpected(ArchiveError::DATReadError);
    // A zero length returns an empty vector even when the offset lies past the end, but only after
    // the file opened and its size was read.
    if (length == 0)
        return std::vector<std::uint8_t>{};
    // Checked before allocating, so a damaged record cannot ask for 2 GiB of a small file.
    if (std::uint64_t{offset} + length > *size)
        return std::unexpected(ArchiveError::LengthError);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(length);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ArchiveError::LengthError);
    } catch (const std::length_error&) {
        return std::unexpected(ArchiveError::LengthError);
    }
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A read may return fewer bytes than asked: with length 10, reads of 6 and then 4 fill the
        // buffer. The sum is taken in 64 bits so it cannot wrap.
        auto n = file->read_at(std::uint64_t{offset} + filled, std::span(bytes).subspan(filled));
        if (!n)
            return std::unexpected(ArchiveError::DATReadError);
        if (*n == 0)
            return std::unexpected(ArchiveError::LengthError); // the file shrank meanwhile
        filled += *n;
    }
    return bytes;
}

std::expected<std::uint64_t, ArchiveError> append_to_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) {
    auto file = File::open(path, OpenMode::Append);
    if (!file)
        return std::unexpected(ArchiveError::DATWriteError);
    // The size before writing is both the returned offset and the point the file is cut back to.
    const auto end = file->size();
    if (!end)
        return std::unexpected(ArchiveError::DATWriteError);
    // Cutting back is best effort: no record points at these bytes either way.
    if (!file->write(bytes)) {
        (void)file->truncate(*end);
        return std::unexpected(ArchiveError::DATWriteError);
    }
    // The handle is closed here, so a failed close is cut back through the path instead.
    if (!file->close()) {
        (void)filesys::truncate_file(path, *end);
        return std::unexpected(ArchiveError::DATWriteError);
    }
    return *end;
}

} // namespace qel::archive::detail
