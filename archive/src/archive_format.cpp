/*
 * Encodes and decodes the header file's records and the names block. A record is three
 * little-endian 32-bit words (offset, length with the packed flag in its top bit, unpacked
 * length), and three zero words end the list. The names block is a 32-bit count followed by
 * zero-terminated names. Reading widens each byte to UTF-8, and writing accepts only bytes 0x01 to
 * 0x7F, so a name that is written reads back unchanged.
 */
#include "qel/archive/archive_format.hpp"

#include <new>
#include <stdexcept>
#include <utility>

namespace qel::archive {
namespace {

constexpr std::size_t record_size = 12;
// The length word's top bit marks a packed member, which leaves 31 bits for the packed length.
constexpr std::uint32_t packed_flag = 0x8000'0000u;

// Little-endian: the bytes 01 02 00 00 give 0x0201, that is 513. The caller keeps at + 4 within
// the span.
std::uint32_t read_word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void write_word(std::vector<std::uint8_t>& out, std::uint32_t word) {
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word >> 16));
    out.push_back(static_cast<std::uint8_t>(word >> 24));
}

// One stored byte is the code point of the same value, written as UTF-8.
void append_latin1(std::string& out, std::uint8_t byte) {
    // ASCII bytes stay single. 0xE9 becomes 0xC3 0xA9 (0xC0 | 0xE9 >> 6, then 0x80 | 0x29), so
    // each byte above 0x7F turns into two.
    if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
    } else {
        out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
}

} // namespace

std::expected<std::vector<EntryRecord>, ArchiveError>
read_header_records(std::span<const std::uint8_t> bytes) {
    // An empty header, such as the one ArchiveStore::open creates, reads as one default record:
    // the names block's slot with no block behind it.
    if (bytes.empty())
        return std::vector<EntryRecord>{EntryRecord{}};
    std::vector<EntryRecord> records;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += record_size) {
            // A trailing piece shorter than a record is refused; the loop only reaches it when no
            // terminator came first.
            if (bytes.size() - at < record_size)
                return std::unexpected(ArchiveError::HEDFormatError);
            const std::uint32_t offset = read_word(bytes, at);
            const std::uint32_t length_word = read_word(bytes, at + 4);
            const std::uint32_t unpacked_length = read_word(bytes, at + 8);
            // The first all-zero record ends the list, and any bytes after it are ignored; a
            // non-empty header that starts with one yields no records at all.
            if (offset == 0 && length_word == 0 && unpacked_length == 0)
                break;
            records.push_back(EntryRecord{.offset = offset,
                                          .packed_length = length_word & ~packed_flag,
                                          .unpacked_length = unpacked_length,
                                          .packed = (length_word & packed_flag) != 0});
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(ArchiveError::HEDFormatError);
    }
    return records;
}

std::expected<std::vector<std::uint8_t>, ArchiveError>
write_header_records(std::span<const EntryRecord> records) {
    // Every length is checked before any output is made, so a failure returns no partial header.
    for (const EntryRecord& record : records) {
        if (record.packed_length >= packed_flag)
            return std::unexpected(ArchiveError::LengthError);
    }
    std::vector<std::uint8_t> out;
    out.reserve((records.size() + 1) * record_size);
    for (const EntryRecord& record : records) {
        write_word(out, record.offset);
        write_word(out, record.packed_length | (record.packed ? packed_flag : 0));
        write_word(out, record.unpacked_length);
    }
    // This is the terminating zero record, already counted in the reserve above;
    // read_header_records stops at it.
    for (int word = 0; word < 3; ++word)
        write_word(out, 0);
    return out;
}

std::expected<std::vector<std::string>, ArchiveError>
read_names_block(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4)
        return std::unexpected(ArchiveError::NamesFormatError);
    const std::uint32_t count = read_word(bytes, 0);
    // Nothing is reserved for `count`: a count far beyond the block fails when the bytes run out.
    std::vector<std::string> names;
    try {
        std::size_t at = 4;
        // A name runs up to its zero byte, and an empty name is a lone zero. Running past the end
        // before `count` names are found is a format error.
        for (std::uint32_t index = 0; index < count; ++index) {
            std::string name;
            for (;;) {
                if (at >= bytes.size())
                    return std::unexpected(ArchiveError::NamesFormatError);
                const std::uint8_t byte = bytes[at++];
                if (byte == 0)
                    break;
                append_latin1(name, byte);
            }
            names.push_back(std::move(name));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(ArchiveError::NamesFormatError);
    } catch (const std::length_error&) {
        return std::unexpected(ArchiveError::NamesFormatError);
    }
    return names;
}

std::expected<std::vector<std::uint8_t>, ArchiveError>
write_names_block(std::span<const std::string> names) {
    std::vector<std::uint8_t> out;
    // The count is one 32-bit word (a 64-bit program could hold more names than that).
    if (!std::in_range<std::uint32_t>(names.size()))
        return std::unexpected(ArchiveError::NamesFormatError);
    write_word(out, static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names) {
        for (const char c : name) {
            const auto byte = static_cast<std::uint8_t>(c);
            // A 0x00 byte would end the name early and shift every later name.
            if (byte >= 0x80 || byte == 0)
                return std::unexpected(ArchiveError::NamesFormatError);
            out.push_back(byte);
        }
        out.push_back(0);
    }
    // One more zero closes the block; read_names_block stops after `count` names and never reads
    // it.
    out.push_back(0);
    return out;
}

} // namespace qel::archive
