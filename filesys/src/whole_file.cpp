#include "qel/filesys/whole_file.hpp"

#include "qel/filesys/operations.hpp"
#include "qel/filesys/unique_name.hpp"

#include <new>
#include <stdexcept>
#include <utility>

namespace qel::filesys {
namespace {

constexpr std::size_t read_piece = 64 * 1024;

std::error_code out_of_memory() {
    return std::make_error_code(std::errc::not_enough_memory);
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& path) {
    std::error_code ignored;
    // Windows refuses to open a directory with a text about access; say what it is.
    if (std::filesystem::is_directory(path, ignored))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    auto file = File::open(path, OpenMode::Read);
    if (!file)
        return std::unexpected(file.error());
    const auto size = file->size();
    if (!size)
        return std::unexpected(size.error());
    if (!std::in_range<std::size_t>(*size))
        return std::unexpected(out_of_memory());
    std::vector<std::uint8_t> bytes;
    try {
        // The size is a hint: a file that changes meanwhile is read to its end.
        bytes.resize(static_cast<std::size_t>(*size));
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes.size())
                bytes.resize(bytes.size() + read_piece);
            auto n = file->read_at(filled, std::span(bytes).subspan(filled));
            if (!n)
                return std::unexpected(n.error());
            if (*n == 0)
                break;
            filled += *n;
        }
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        // A file larger than this process can hold (likelier in a 32-bit program).
        return std::unexpected(out_of_memory());
    } catch (const std::length_error&) {
        return std::unexpected(out_of_memory());
    }
    return bytes;
}

std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes) {
    auto file = File::open(path, OpenMode::CreateOrTruncate);
    if (!file)
        return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written)
        return written;
    return file->close();
}

namespace {

// Fills a new temporary file beside `target` with `fill`, flushes it, gives it the permissions
// of `permissions_from` and renames it over `target`; on failure the temporary file goes.
template <class Fill>
std::expected<void, std::error_code>
replace_atomically(const std::filesystem::path& target,
                   const std::filesystem::path& permissions_from, Fill fill,
                   InUsePatience patience = InUsePatience::zero()) {
    auto temporary = create_unique_file(target.parent_path());
    if (!temporary)
        return std::unexpected(temporary.error());
    auto written = [&]() -> std::expected<void, std::error_code> {
        auto& file = temporary->file;
        if (auto w = fill(file); !w)
            return w;
        // The data reach the disk before the name does: after a power cut the target is the
        // old file or the whole new one, never a new name on missing data.
        if (auto s = file.sync(); !s)
            return s;
        if (auto c = file.close(); !c)
            return c;
        copy_permissions(permissions_from, temporary->path);
        return rename_over(temporary->path, target, patience);
    }();
    if (!written) {
        (void)temporary->file.close();
        std::error_code ignored;
        std::filesystem::remove(temporary->path, ignored);
    }
    return written;
}

} // namespace

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::span<const std::uint8_t> bytes,
                                                           InUsePatience patience) {
    return replace_atomically(
        target, target, [&](File& file) { return file.write(bytes); }, patience);
}

std::expected<void, std::error_code> copy_file_atomically(const std::filesystem::path& source,
                                                          const std::filesystem::path& target) {
    auto input = File::open(source, OpenMode::Read);
    if (!input)
        return std::unexpected(input.error());
    return replace_atomically(target, source,
                              [&](File& file) -> std::expected<void, std::error_code> {
                                  std::vector<std::uint8_t> buffer(read_piece);
                                  for (std::uint64_t offset = 0;;) {
                                      auto n = input->read_at(offset, buffer);
                                      if (!n)
                                          return std::unexpected(n.error());
                                      if (*n == 0)
                                          return {};
                                      if (auto w = file.write(std::span(buffer).first(*n)); !w)
                                          return w;
                                      offset += *n;
                                  }
                              });
}

} // namespace qel::filesys
