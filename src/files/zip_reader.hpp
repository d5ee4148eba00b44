#pragma once
// Reading a ZIP archive (ZIP64 included, single disk) from an open file, entry by entry.
// Stored, deflate, bzip2 and Zstandard entries are decompressed and checked against their CRC-32.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <qel/filesys/file.hpp>
#include <span>
#include <string>

namespace qel {

struct ZipEntryInfo {
    std::string name; // UTF-8: as stored when the entry says UTF-8, otherwise from code page 437
    std::uint64_t size = 0;
    std::uint16_t method = 0;
    // Permission bits when the entry was made on a Unix system.
    std::optional<std::uint32_t> unix_mode;
};

class ZipEntryReader;

class ZipArchive {
public:
    // `file` must outlive the archive. The error is the reader's text.
    static std::expected<ZipArchive, std::string> open(const filesys::File& file);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    std::uint64_t entry_count() const;

    // Fails for an encrypted entry, a damaged local header or an unsupported method, before
    // any content is read.
    std::expected<ZipEntryReader, std::string> open_entry(std::uint64_t index);

    struct Impl;

private:
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An opened entry: its facts and its decompressed content as a stream.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    const ZipEntryInfo& info() const;

    // Fills `buffer` as far as the content goes; 0 at the end. Reaching the end checks the
    // size and the CRC-32, and a mismatch is a read failure; content beyond the declared size
    // fails the read that meets it, and none of it is handed out.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);

    struct Impl;

private:
    friend class ZipArchive;
    explicit ZipEntryReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qel
