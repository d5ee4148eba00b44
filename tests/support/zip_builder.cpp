/*
 * Builds ZIP archives for tests in two ways. make_zip goes through libzip and a temporary file,
 * while make_raw_zip writes every header byte itself with the little-endian put helpers, so sizes,
 * methods and zip64 records can be shaped freely. corrupt_crc edits a finished archive in place,
 * and temp_file_with stores bytes in a temporary file.
 */
#include "support/zip_builder.hpp"

#include "support/test_paths.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace qel::test {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Bytes are written little-endian, as ZIP stores every field: put32 of 0x12345678 yields the bytes
// 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}
std::uint32_t get32(const std::vector<std::uint8_t>& in, std::size_t at) {
    // The top byte is widened to 32 bits before shifting, since shifting a promoted int by 24
    // could overflow into its sign bit.
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (std::uint32_t(in[at + 3]) << 24);
}
std::uint16_t get16(const std::vector<std::uint8_t>& in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t crc_of(const std::string& content) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                            static_cast<uInt>(content.size())));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> raw_deflate(const std::string& content) {
    z_stream stream{};
    // Negative window bits give raw deflate without the zlib header and checksum, which is the
    // form ZIP stores. A buffer sized by deflateBound lets a single Z_FINISH call complete the
    // stream.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(content.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> make_zip(const std::vector<ZipSpec>& entries) {
    TempDir dir("qel-zip");
    const auto path = dir / "made.zip";
    int error = 0;
    // libzip takes UTF-8 names on every system (Windows paths are wide).
    const auto utf8_path = path.u8string();
    const std::string name(utf8_path.begin(), utf8_path.end());
    zip_t* archive = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        const auto flags = entry.cp437_name ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_GUESS;
        if (entry.name.ends_with('/')) {
            // A trailing slash marks a directory entry, and zip_dir_add receives the name without
            // it.
            index =
                zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(), flags);
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, flags | ZIP_FL_OVERWRITE);
            // libzip takes over the source only when zip_file_add succeeds, so it is freed here on
            // failure. ZIP_FL_OVERWRITE lets a later entry of the same name replace an earlier
            // one.
            if (index < 0)
                zip_source_free(source);
            else if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                              entry.method, 0) != 0)
                throw std::runtime_error("compression method not writable");
        }
        if (index < 0)
            throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
        if (entry.encrypted) {
            const auto method = zip_encryption_method_supported(ZIP_EM_AES_256, 1)
                                    ? ZIP_EM_AES_256
                                    : ZIP_EM_TRAD_PKWARE;
            if (zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), method,
                                        "secret") != 0)
                throw std::runtime_error("encryption not writable");
        }
        // The mode plus the regular-file bit 0100000 goes in the upper 16 bits of the external
        // attributes, so 0644 is stored as 0100644 << 16.
        if (entry.unix_mode)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (*entry.unix_mode | 0100000) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
    // The archive is read back before dir goes out of scope and deletes it.
    return read_file(path);
}

std::vector<std::uint8_t> make_raw_zip(const std::vector<ZipSpec>& entries, bool zip64) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const auto& entry : entries) {
        std::vector<std::uint8_t> data(entry.content.begin(), entry.content.end());
        if (entry.method == zip_zstd) {
            data.resize(ZSTD_compressBound(entry.content.size()));
            data.resize(ZSTD_compress(data.data(), data.size(), entry.content.data(),
                                      entry.content.size(), 3));
        } else if (entry.method == zip_deflate) {
            data = raw_deflate(entry.content);
        } else if (entry.method == zip_bzip2) {
            throw std::runtime_error("bzip2 entries are made with make_zip");
        }
        // General-purpose bit 11 (0x0800) declares a UTF-8 name; a CP437 entry leaves it clear.
        const std::uint16_t flags = entry.cp437_name ? 0 : 0x0800;
        // The CRC always covers the real content, while declared_size can claim a different
        // uncompressed size. For example, content "abc" with declared_size 10 stores 3 bytes but
        // announces 10.
        const std::uint32_t crc = crc_of(entry.content);
        const std::uint64_t offset = out.size();
        // In zip64 mode every 32-bit size and offset field holds 0xffffffff, and the real values
        // move into the zip64 extra field.
        const std::uint32_t mark = zip64 ? 0xffffffffu : 0;
        auto name = entry.name;
        const std::uint64_t size = entry.declared_size.value_or(entry.content.size());

        put32(out, 0x04034b50);
        put16(out, 45);
        put16(out, flags);
        put16(out, entry.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, zip64 ? mark : static_cast<std::uint32_t>(data.size()));
        put32(out, zip64 ? mark : static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint32_t>(name.size()));
        // The 20-byte extra field is a 4-byte header (ID 0x0001, data size 16) followed by the
        // uncompressed and then the compressed size, 8 bytes each.
        put16(out, zip64 ? 20 : 0);
        out.insert(out.end(), name.begin(), name.end());
        if (zip64) {
            put16(out, 0x0001);
            put16(out, 16);
            put64(out, size);
            put64(out, data.size());
        }
        out.insert(out.end(), data.begin(), data.end());

        put32(central, 0x02014b50);
        put16(central, 0x031e);
        put16(central, 45);
        put16(central, flags);
        put16(central, entry.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, zip64 ? mark : static_cast<std::uint32_t>(data.size()));
        put32(central, zip64 ? mark : static_cast<std::uint32_t>(size));
        put16(central, static_cast<std::uint32_t>(name.size()));
        // These 28 bytes are the 4-byte header plus both sizes and the offset of the local header.
        put16(central, zip64 ? 28 : 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // Without an explicit mode, an entry is marked as a regular file with mode 0644.
        put32(central, (entry.unix_mode.value_or(0644) | 0100000) << 16);
        put32(central, zip64 ? mark : static_cast<std::uint32_t>(offset));
        central.insert(central.end(), name.begin(), name.end());
        if (zip64) {
            put16(central, 0x0001);
            put16(central, 24);
            put64(central, size);
            put64(central, data.size());
            put64(central, offset);
        }
    }
    // The central directory starts right after the last entry's data. For example, one stored
    // 3-byte entry named "a" without zip64 takes 30 + 1 + 3 = 34 bytes, so the directory begins at
    // offset 34.
    const std::uint64_t central_offset = out.size();
    out.insert(out.end(), central.begin(), central.end());
    if (zip64) {
        // The zip64 end record comes first, then its locator pointing back at record_offset. The
        // value 44 is the record's size counted after its size field, and the locator claims one
        // disk in total.
        const std::uint64_t record_offset = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, central.size());
        put64(out, central_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // In zip64 mode the classic end record holds 0xffff and 0xffffffff, so readers must take the
    // counts, size and offset from the zip64 record.
    put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size()));
    put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size()));
    put32(out, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(central.size()));
    put32(out, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(central_offset));
    put16(out, 0);
    return out;
}

void corrupt_crc(std::vector<std::uint8_t>& zip, const std::string& name) {
    // XOR with 0x5a changes every byte, and applying it twice would restore the original CRC.
    auto flip_at = [&](std::size_t at) {
        for (std::size_t i = 0; i < 4; ++i)
            zip[at + i] ^= 0x5a;
    };
    bool found = false;
    // Every byte position is tested for a header signature. Local headers keep the name length at
    // 26, the name at 30 and the CRC at 14; central headers keep them at 28, 46 and 16. Both
    // copies of the entry's CRC therefore change together.
    for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
        const auto signature = get32(zip, at);
        if (signature == 0x04034b50) {
            const auto length = get16(zip, at + 26);
            if (std::string(zip.begin() + at + 30, zip.begin() + at + 30 + length) == name) {
                flip_at(at + 14);
                found = true;
            }
        } else if (signature == 0x02014b50) {
            const auto length = get16(zip, at + 28);
            if (std::string(zip.begin() + at + 46, zip.begin() + at + 46 + length) == name)
                flip_at(at + 16);
        }
    }
    // Only a matching local header counts, so a name found only in the central directory still
    // throws.
    if (!found)
        throw std::runtime_error("no entry named " + name);
}

filesys::TempFile temp_file_with(const std::filesystem::path& directory,
                                 std::span<const std::uint8_t> bytes) {
    // Failures to create or to write the file throw std::runtime_error; on success the file is
    // moved out to the caller.
    auto file = filesys::TempFile::create_exclusive(directory, "download.tmp");
    if (!file)
        throw std::runtime_error("temporary file: " + file.error().message());
    if (!file->write(bytes))
        throw std::runtime_error("temporary file write failed");
    return std::move(*file);
}

} // namespace qel::test
