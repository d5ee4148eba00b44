/*
 * Lists a ZIP archive's entry names by reading its central directory directly. The end record is
 * found by scanning the file's tail backwards, and a ZIP64 end record supplies the counts and
 * offsets when a locator precedes the end record. The directory is then read whole and walked
 * header by header. Each name is kept as raw bytes when the entry's UTF-8 flag is set, and
 * otherwise decoded byte by byte through the table for the upper half. All reads go through
 * read_range, which turns allocation failures and short files into error texts instead of
 * exceptions.
 */
#include "files/zip_names.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utf8.h>
#include <utility>

namespace qel {
namespace {

// Indexed by byte value minus 0x80; bytes below 0x80 never reach it.
constexpr std::array<char16_t, 128> cp437_upper_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
// This is the fixed part of the end record. A comment of up to max_comment_size bytes may follow
// it, which bounds how far from the file's end the record can start.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t max_comment_size = 0xffff;

const std::string damaged = "Invalid central directory";

// Reads `size` bytes at `at`, least significant first: {0x34, 0x12} with size 2 gives 0x1234. The
// caller must keep at + size within the vector.
std::uint64_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// libzip's text for the same failure.
const std::string out_of_memory = "Malloc failure";

std::expected<std::vector<std::uint8_t>, std::string>
read_range(const filesys::File& file, std::uint64_t offset, std::uint64_t size) {
    // The size comes from the archive and may exceed what this process can address (a
    // directory of several GiB in a 32-bit program).
    if (!std::in_range<std::size_t>(size))
        return std::unexpected(out_of_memory);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory);
    } catch (const std::length_error&) {
        return std::unexpected(out_of_memory);
    }
    std::size_t done = 0;
    // read_at may return fewer bytes than asked, so it is repeated. A zero count means the file
    // ended before the range did.
    while (done < bytes.size()) {
        auto n = file.read_at(offset + done, std::span(bytes).subspan(done));
        if (!n)
            return std::unexpected(n.error().message());
        if (*n == 0)
            return std::unexpected(damaged);
        done += *n;
    }
    return bytes;
}

struct CentralDirectory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

std::expected<CentralDirectory, std::string> locate_central_directory(const filesys::File& file,
                                                                      std::uint64_t file_size) {
    if (file_size < end_record_size)
        return std::unexpected(damaged);
    // Covers the record plus the largest possible comment, or the whole file when it is shorter.
    const auto tail_size = std::min<std::uint64_t>(file_size, end_record_size + max_comment_size);
    const auto tail_offset = file_size - tail_size;
    auto tail = read_range(file, tail_offset, tail_size);
    if (!tail)
        return std::unexpected(tail.error());
    // Starts at the last position where a full 22-byte record fits and walks back, so the match
    // nearest the file's end is taken. In a 100-byte file the first position tried is 78.
    for (std::size_t at = tail->size() - end_record_size + 1; at-- > 0;) {
        if (little_endian(*tail, at, 4) != end_signature)
            continue;
        // These are the total entry count (2 bytes at offset 10), the directory size (4 bytes at
        // 12) and the directory offset (4 bytes at 16).
        CentralDirectory directory{little_endian(*tail, at + 10, 2),
                                   little_endian(*tail, at + 12, 4),
                                   little_endian(*tail, at + 16, 4)};
        const auto end_offset = tail_offset + at;
        // A ZIP64 locator, when present, is the 20 bytes just before the end record. A failed read
        // there counts as no locator, but a locator that points at anything other than a ZIP64 end
        // record is damage.
        if (end_offset >= 20) {
            auto locator = read_range(file, end_offset - 20, 20);
            if (locator && little_endian(*locator, 0, 4) == zip64_locator_signature) {
                auto record = read_range(file, little_endian(*locator, 8, 8), 56);
                if (!record || little_endian(*record, 0, 4) != zip64_end_signature)
                    return std::unexpected(damaged);
                // The ZIP64 end record holds the same three values as 8-byte fields at offsets 32,
                // 40 and 48.
                directory = {little_endian(*record, 32, 8), little_endian(*record, 40, 8),
                             little_endian(*record, 48, 8)};
            }
        }
        return directory;
    }
    return std::unexpected(damaged);
}

} // namespace

std::string cp437_to_utf8(std::string_view bytes) {
    std::string text;
    auto out = std::back_inserter(text);
    for (unsigned char c : bytes) {
        if (c < 0x80)
            text.push_back(static_cast<char>(c));
        else
            out = utf8::append(static_cast<std::uint32_t>(cp437_upper_half[c - 0x80]), out);
    }
    return text;
}

std::expected<std::vector<std::string>, std::string>
read_zip_entry_names(const filesys::File& file) {
    auto file_size = file.size();
    if (!file_size)
        return std::unexpected(file_size.error().message());
    auto directory = locate_central_directory(file, *file_size);
    if (!directory)
        return std::unexpected(directory.error());
    // Comparing against file_size minus offset, rather than adding offset and size, keeps the
    // check from wrapping around.
    if (directory->offset > *file_size || directory->size > *file_size - directory->offset)
        return std::unexpected(damaged);
    auto central = read_range(file, directory->offset, directory->size);
    if (!central)
        return std::unexpected(central.error());

    std::vector<std::string> names;
    std::size_t at = 0;
    try {
        for (std::uint64_t i = 0; i < directory->entries; ++i) {
            // 46 is the fixed size of a central directory header. This check also catches a
            // previous entry whose extra field or comment ran past the directory, since `at` was
            // advanced past them unchecked.
            if (at + 46 > central->size() || little_endian(*central, at, 4) != central_signature)
                return std::unexpected(damaged);
            const auto flags = little_endian(*central, at + 8, 2);
            // The name, extra field and comment lengths sit at offsets 28, 30 and 32, and the name
            // starts right after the fixed header.
            const auto name_size = static_cast<std::size_t>(little_endian(*central, at + 28, 2));
            const auto extra_size = static_cast<std::size_t>(little_endian(*central, at + 30, 2));
            const auto comment_size = static_cast<std::size_t>(little_endian(*central, at + 32, 2));
            if (at + 46 + name_size > central->size())
                return std::unexpected(damaged);
            std::string_view raw(reinterpret_cast<const char*>(central->data() + at + 46),
                                 name_size);
            const bool utf8_flag = (flags & 0x0800) != 0;
            // The explicit length keeps any NUL byte inside the name.
            names.push_back(utf8_flag ? std::string(raw) : cp437_to_utf8(raw));
            at += 46 + name_size + extra_size + comment_size;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory);
    } catch (const std::length_error&) {
        return std::unexpected(out_of_memory);
    }
    return names;
}

} // namespace qel
