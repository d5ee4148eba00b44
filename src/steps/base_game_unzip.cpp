#include "steps/base_game_unzip.hpp"

#include "download/download.hpp"
#include "files/name_rule.hpp"
#include "files/zip_reader.hpp"
#include "server_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <span>
#include <string>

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

std::expected<void, std::string> system_error(const std::error_code& error) {
    return std::unexpected(filesys::error_text(error));
}

// The entry goes to a temporary file beside its target and takes the target's name only once it
// is complete and its CRC-32 checked: a file cut short by a failure, a crash or a full disk never
// stands under an entry's name (above all the game's executable, whose presence says that the
// game is installed). `durable`: its data reach the disk before the name does.
std::expected<void, std::string> unpack_file(const StepContext& context, ZipEntryReader& entry,
                                             const std::filesystem::path& target, bool durable) {
    std::error_code error;
    const auto parent = target.parent_path();
    if (!std::filesystem::exists(parent, error)) {
        std::filesystem::create_directories(parent, error);
        if (error)
            return system_error(error);
    }
    context.leftovers.before_writing_in(parent);
    auto temporary = filesys::create_unique_file(parent);
    if (!temporary)
        return system_error(temporary.error());
    auto written = [&]() -> std::expected<void, std::string> {
        auto& file = temporary->file;
        std::array<std::uint8_t, copy_buffer_size> buffer;
        for (;;) {
            auto n = entry.read(buffer);
            if (!n)
                return std::unexpected(n.error());
            if (*n == 0)
                break;
            if (auto w = file.write(std::span(buffer).first(*n)); !w)
                return system_error(w.error());
        }
        if (durable)
            if (auto synced = file.sync(); !synced)
                return system_error(synced.error());
        if (auto closed = file.close(); !closed)
            return system_error(closed.error());
        // A replaced file keeps its permissions, as when it was overwritten in place.
        filesys::copy_permissions(target, temporary->path);
        if (entry.info().unix_mode)
            apply_execute_bits(temporary->path, *entry.info().unix_mode);
        if (auto renamed = filesys::rename_over(temporary->path, target); !renamed)
            return system_error(renamed.error());
        return {};
    }();
    if (!written) {
        (void)temporary->file.close();
        std::filesystem::remove(temporary->path, error);
    }
    return written;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The size of the file an entry would replace (an interrupted installation's), 0 for none.
std::uint64_t replaced_size(const std::filesystem::path& install_dir, const std::string& name) {
    const auto target = enclosed_path(install_dir, name);
    std::error_code error;
    if (!target || !std::filesystem::is_regular_file(*target, error))
        return 0;
    const auto size = std::filesystem::file_size(*target, error);
    return error ? 0 : size;
}

// What the entries declare, less the files they replace, must fit on the installation's volume:
// a base game that cannot fit fails at once with that cause, not after filling the disk. Where
// the free space cannot be told, unpacking goes ahead.
std::expected<void, std::string> check_free_space(const std::filesystem::path& install_dir,
                                                  std::uint64_t declared, std::uint64_t replaced) {
    const auto needed = declared - std::min(declared, replaced);
    std::error_code error;
    const auto space = std::filesystem::space(install_dir, error);
    if (error || space.available >= needed)
        return {};
    return std::unexpected("Not enough free disk space: the base game needs " +
                           format_size(needed) + ", " + format_size(space.available) + " are free");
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
    std::uint64_t replaced = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = archive->open_entry(i);
        if (!entry)
            return std::unexpected(entry.error());
        // Declared sizes are 64-bit numbers from outside: a sum past 2^64 fits nowhere.
        total = saturating_add(total, entry->info().size);
        replaced = saturating_add(replaced, replaced_size(context.install_dir, entry->info().name));
    }
    if (auto fits = check_free_space(context.install_dir, total, replaced); !fits)
        return fits;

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
        const auto target = name.ends_with('/') ? enclosed_path(context.install_dir, name)
                                                : enclosed_file_path(context.install_dir, name);
        if (!target)
            return std::unexpected(std::string("Invalid file path"));
        if (name.ends_with('/')) {
            std::error_code error;
            std::filesystem::create_directories(*target, error);
            if (error)
                return std::unexpected(filesys::error_text(error));
        } else if (auto written =
                       unpack_file(context, *entry, *target,
                                   *target == context.install_dir / layout::game_executable);
                   !written) {
            return std::unexpected(written.error());
        }
        done += entry->info().size;
    }
    context.send(WorkerEvent::Progress{"Finished installing base game", 1.0f});
    return {};
}

} // namespace qel
