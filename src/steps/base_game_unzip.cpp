#include "steps/base_game_unzip.hpp"

#include "download/download.hpp"
#include "files/name_rule.hpp"
#include "files/zip_reader.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace qel {
namespace {

constexpr std::size_t copy_buffer_size = 8 * 1024;

float fraction_of(std::uint64_t done, std::uint64_t total) {
    // Only empty entries: nothing is left to do.
    if (total == 0)
        return 1.0f;
    return static_cast<float>(done) / static_cast<float>(total);
}

// Execute bits recorded by a Unix archiver are kept, as far as the file's read bits (what the
// umask allowed) go; without them the game could not be started. No other attribute is applied.
void apply_execute_bits(const std::filesystem::path& file, std::uint32_t unix_mode) {
    using std::filesystem::perms;
    const auto recorded = static_cast<perms>(unix_mode) &
                          (perms::owner_exec | perms::group_exec | perms::others_exec);
    if (recorded == perms::none)
        return;
    std::error_code error;
    const auto current = std::filesystem::status(file, error).permissions();
    if (error)
        return;
    const auto readable = static_cast<unsigned>(
        current & (perms::owner_read | perms::group_read | perms::others_read));
    const auto allowed = static_cast<perms>(readable >> 2) & recorded;
    if (allowed != perms::none)
        std::filesystem::permissions(file, allowed, std::filesystem::perm_options::add, error);
}

std::expected<void, std::string> unpack_file(ZipEntryReader& entry,
                                             const std::filesystem::path& target) {
    std::error_code error;
    const auto parent = target.parent_path();
    if (!std::filesystem::exists(parent, error)) {
        std::filesystem::create_directories(parent, error);
        if (error)
            return std::unexpected(error.message());
    }
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected(
            std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message());
    std::array<std::uint8_t, copy_buffer_size> buffer;
    for (;;) {
        auto n = entry.read(buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        if (!out.write(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::streamsize>(*n)))
            return std::unexpected(std::make_error_code(std::errc::io_error).message());
    }
    out.close();
    if (!out)
        return std::unexpected(std::make_error_code(std::errc::io_error).message());
    if (entry.info().unix_mode)
        apply_execute_bits(target, *entry.info().unix_mode);
    return {};
}

} // namespace

std::expected<void, std::string> unpack_base_game(const StepContext& context,
                                                  const filesys::File& zip_file) {
    auto archive = ZipArchive::open(zip_file);
    if (!archive)
        return std::unexpected(archive.error());
    context.send(WorkerEvent::Progress{"Extracting base game", 0.0f});

    // First pass: headers only, so that nothing is written from an archive with an entry that
    // cannot be opened.
    const auto count = archive->entry_count();
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = archive->open_entry(i);
        if (!entry)
            return std::unexpected(entry.error());
        total += entry->info().size;
    }

    std::uint64_t done = 0;
    const auto count_text = std::to_string(count);
    const auto total_text = format_size(total);
    for (std::uint64_t i = 0; i < count; ++i) {
        context.send(WorkerEvent::Progress{"Extracting file " + std::to_string(i + 1) + " of " +
                                               count_text + " (" + format_size(done) + " / " +
                                               total_text + ")",
                                           fraction_of(done, total)});
        auto entry = archive->open_entry(i);
        if (!entry)
            return std::unexpected(entry.error());
        const auto& name = entry->info().name;
        const auto target = enclosed_path(context.install_dir, name);
        if (!target)
            return std::unexpected(std::string("Invalid file path"));
        if (name.ends_with('/')) {
            std::error_code error;
            std::filesystem::create_directories(*target, error);
            if (error)
                return std::unexpected(error.message());
        } else if (auto written = unpack_file(*entry, *target); !written) {
            return std::unexpected(written.error());
        }
        done += entry->info().size;
    }
    context.send(WorkerEvent::Progress{"Finished installing base game", 1.0f});
    return {};
}

} // namespace qel
