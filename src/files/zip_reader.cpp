/*
 * Reads ZIP entries through libzip, which is fed by a callback source that reads the already open
 * file at a tracked offset. ZipArchive::open builds that source, opens the archive read-only, and
 * lists the entry names from the central directory separately; it refuses the archive when the two
 * entry counts differ. open_entry checks an entry's metadata and method before opening it.
 * Zstandard entries are opened raw, then decompressed and CRC-checked by ZipEntryReader::Impl,
 * while other methods are read straight from libzip. ZipEntryReader::read caps each request at one
 * byte past the declared size, so an overlong entry fails before any excess is returned.
 */
#include "files/zip_reader.hpp"

#include "files/zip_names.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace qel {
namespace {

// These are method numbers as stored in ZIP headers; open_entry accepts only these four.
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t method_bzip2 = 12;
// libzip reads Zstandard entries only as raw bytes; they are decompressed here.
constexpr std::uint16_t method_zstd = 93;

// Lets libzip read the archive straight from the open file, which has no descriptor of
// its own to hand out.
struct FileSource {
    const filesys::File* file = nullptr;
    // The whole file's length, reported on STAT and used to resolve seeks relative to the end.
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // The callback fills this on failure and hands it back to libzip on ZIP_SOURCE_ERROR;
    // ZipArchive::Impl's destructor releases it.
    zip_error_t error{};
};

zip_int64_t read_file_source(void* user, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
    auto& source = *static_cast<FileSource*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Each open restarts reading at the beginning of the file.
        source.offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // The request is a 64-bit count also in a 32-bit program; one read returns less anyway.
        const auto count = static_cast<std::size_t>(
            std::min<zip_uint64_t>(length, std::numeric_limits<std::size_t>::max()));
        auto read =
            source.file->read_at(source.offset, std::span(static_cast<std::uint8_t*>(data), count));
        if (!read) {
            zip_error_set(&source.error, ZIP_ER_READ, read.error().value());
            return -1;
        }
        // The offset advances by exactly the count read, which may be less than requested.
        source.offset += *read;
        return static_cast<zip_int64_t>(*read);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        // Yields null, with the error set, when libzip's buffer is too small for a zip_stat_t.
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
        if (stat == nullptr)
            return -1;
        zip_stat_init(stat);
        stat->size = source.size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_SEEK: {
        // Resolves libzip's seek arguments against the current offset and the total size; a
        // negative result means the seek is refused.
        auto offset =
            zip_source_seek_compute_offset(source.offset, source.size, data, length, &source.error);
        if (offset < 0)
            return -1;
        source.offset = static_cast<std::uint64_t>(offset);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(source.offset);
    case ZIP_SOURCE_SUPPORTS:
        // Lists exactly the commands handled above. Any other command reaches the default branch
        // and is reported as unsupported.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

constexpr std::string_view longer_than_declared = "Entry data is longer than its declared size";

std::string error_text(zip_error_t* error) {
    return zip_error_strerror(error);
}

struct ZstdStreamDeleter {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

} // namespace

struct ZipArchive::Impl {
    // Held on its own heap allocation so that the address libzip keeps as the callback's user data
    // stays fixed.
    std::unique_ptr<FileSource> source;
    zip_t* archive = nullptr;
    // Names from read_zip_entry_names, indexed like libzip's entries.
    std::vector<std::string> names;

    ~Impl() {
        // zip_discard closes without writing anything. After a successful zip_open_from_source the
        // archive owns the source, so the source is freed along with it.
        if (archive != nullptr)
            zip_discard(archive);
        zip_error_fini(&source->error);
    }
};

struct ZipEntryReader::Impl {
    ZipEntryInfo info;
    // The CRC-32 from the central directory; only the Zstandard path compares against it here.
    std::uint32_t expected_crc = 0;
    zip_file_t* file = nullptr;

    // Zstandard entries only.
    std::unique_ptr<ZSTD_DStream, ZstdStreamDeleter> zstd;
    std::vector<std::uint8_t> compressed;
    // A window over `compressed`: size is what the last zip_fread returned, and pos is how much of
    // it the decoder has consumed.
    ZSTD_inBuffer input{nullptr, 0, 0};
    // Set once zip_fread returns 0, meaning no compressed bytes remain.
    bool input_done = false;
    // Set once the end checks pass; every later read returns 0.
    bool finished = false;
    bool frame_complete = false;
    // The running CRC-32 and the byte count of all decompressed output handed out so far.
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    // Bytes handed to the caller, never more than info.size.
    std::uint64_t delivered = 0;

    ~Impl() {
        if (file != nullptr)
            zip_fclose(file);
    }

    std::expected<std::size_t, std::string> read_zstd(std::span<std::uint8_t> buffer) {
        if (finished || buffer.empty())
            return 0;
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        // Loops until some output appears, because the decoder can consume input such as a frame
        // header without writing anything. Each pass first refills the input when it is used up.
        while (output.pos == 0) {
            if (input.pos == input.size && !input_done) {
                auto n = zip_fread(file, compressed.data(), compressed.size());
                if (n < 0)
                    return std::unexpected(std::string(zip_file_strerror(file)));
                input = {compressed.data(), static_cast<std::size_t>(n), 0};
                input_done = n == 0;
            }
            const auto consumed_before = input.pos;
            auto remaining = ZSTD_decompressStream(zstd.get(), &output, &input);
            if (ZSTD_isError(remaining))
                return std::unexpected(std::string("Zstandard data is damaged: ") +
                                       ZSTD_getErrorName(remaining));
            // A call that moved nothing says nothing about the frame (after a frame's end it
            // asks for the next frame's header).
            if (output.pos != 0 || input.pos != consumed_before)
                frame_complete = remaining == 0;
            // This is the end of the stream: nothing came out, every input byte was consumed, and
            // libzip has no more. Only here are truncation, size and CRC judged.
            if (output.pos == 0 && input.pos == input.size && input_done) {
                if (!frame_complete)
                    return std::unexpected(std::string("Zstandard data is truncated"));
                if (produced != info.size || crc != expected_crc)
                    return std::unexpected(std::string("CRC error"));
                finished = true;
                return 0;
            }
        }
        // Only bytes going to the caller are counted and checksummed, so the final comparison
        // covers exactly what was delivered.
        produced += output.pos;
        crc = static_cast<std::uint32_t>(
            crc32(crc, static_cast<const Bytef*>(output.dst), static_cast<uInt>(output.pos)));
        return output.pos;
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, std::string> ZipArchive::open(const filesys::File& file) {
    auto size = file.size();
    if (!size)
        return std::unexpected(size.error().message());
    auto impl = std::make_unique<Impl>();
    impl->source = std::make_unique<FileSource>();
    impl->source->file = &file;
    impl->source->size = *size;
    zip_error_init(&impl->source->error);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(read_file_source, impl->source.get(), &error);
    if (source == nullptr) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (impl->archive == nullptr) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return std::unexpected(text);
    }
    zip_error_fini(&error);
    auto names = read_zip_entry_names(file);
    if (!names)
        return std::unexpected(names.error());
    // The two readings must agree on the count, because names are looked up by libzip's entry
    // index.
    if (names->size() != static_cast<std::uint64_t>(zip_get_num_entries(impl->archive, 0)))
        return std::unexpected(std::string("Invalid central directory"));
    impl->names = *std::move(names);
    return ZipArchive(std::move(impl));
}

std::uint64_t ZipArchive::entry_count() const {
    auto count = zip_get_num_entries(impl_->archive, 0);
    // A negative count from libzip is reported as no entries.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry(std::uint64_t index) {
    zip_t* archive = impl_->archive;
    zip_stat_t stat;
    if (index >= impl_->names.size() || zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0)
        return std::unexpected(std::string(zip_strerror(archive)));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return std::unexpected(std::string("Password required to decrypt file"));
    // Size and CRC are needed for the end checks, and the method selects the decoder.
    if (!(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) ||
        !(stat.valid & ZIP_STAT_CRC) || !(stat.valid & ZIP_STAT_COMP_METHOD))
        return std::unexpected(std::string("Invalid central directory entry"));
    const auto method = static_cast<std::uint16_t>(stat.comp_method);
    if (method != method_stored && method != method_deflate && method != method_bzip2 &&
        method != method_zstd)
        return std::unexpected(std::string("Compression method not supported"));

    auto impl = std::make_unique<ZipEntryReader::Impl>();
    impl->info.name = impl_->names[index];
    impl->info.size = stat.size;
    impl->info.method = method;
    impl->expected_crc = stat.crc;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits of the external attributes hold a Unix mode. The 07777 mask keeps the
    // permission, setuid, setgid and sticky bits and drops the file type.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
        impl->info.unix_mode = (attributes >> 16) & 07777;

    // ZIP_FL_COMPRESSED makes libzip return the stored bytes undecoded, which read_zstd then
    // decompresses.
    impl->file = zip_fopen_index(archive, index, method == method_zstd ? ZIP_FL_COMPRESSED : 0);
    if (impl->file == nullptr) {
        auto* error = zip_get_error(archive);
        auto code = zip_error_code_zip(error);
        // Both of these codes are reported with one message for a bad local header.
        if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
            return std::unexpected(std::string("Invalid local file header"));
        return std::unexpected(std::string(zip_error_strerror(error)));
    }
    if (method == method_zstd) {
        impl->zstd.reset(ZSTD_createDStream());
        if (!impl->zstd || ZSTD_isError(ZSTD_initDStream(impl->zstd.get())))
            return std::unexpected(std::string("Out of memory"));
        // Up to 8 KiB of compressed input is fetched per zip_fread.
        impl->compressed.resize(8 * 1024);
        // crc32 with a null buffer returns zlib's initial CRC value.
        impl->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    }
    return ZipEntryReader(std::move(impl));
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

const ZipEntryInfo& ZipEntryReader::info() const {
    return impl_->info;
}

std::expected<std::size_t, std::string> ZipEntryReader::read(std::span<std::uint8_t> buffer) {
    auto& impl = *impl_;
    // The decompressors stop only where their stream ends, and libzip compares the length only
    // there: a few hostile bytes could fill the disk first. Asking for at most one byte beyond
    // the declared size finds an overlong entry before any of its excess is handed out.
    const auto remaining = impl.info.size - impl.delivered;
    // For example, size 10 with 8 delivered leaves 2, so a 4096-byte buffer is cut to 3 bytes, and
    // getting 3 bytes back means the entry is too long. With nothing remaining, the 1-byte request
    // must come back empty, which marks the end.
    if (remaining < buffer.size())
        buffer = buffer.first(static_cast<std::size_t>(remaining) + 1);
    std::size_t count = 0;
    if (impl.zstd) {
        auto n = impl.read_zstd(buffer);
        if (!n)
            return n;
        count = *n;
    } else {
        auto n = zip_fread(impl.file, buffer.data(), buffer.size());
        if (n < 0)
            return std::unexpected(std::string(zip_file_strerror(impl.file)));
        count = static_cast<std::size_t>(n);
    }
    // This can only happen when the one extra byte was filled; the count is not added to
    // `delivered`, so nothing beyond the declared size is handed out.
    if (count > remaining)
        return std::unexpected(std::string(longer_than_declared));
    impl.delivered += count;
    return count;
}

} // namespace qel
