#include "steps/self_update.hpp"

#include "files/utf8_path.hpp"
#include "platform/platform.hpp"
#include "server_layout.hpp"
#include "steps/verified_fetch.hpp"

#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <span>
#include <utf8.h>

namespace qel {
namespace {

constexpr int replace_attempts = 5;
constexpr std::chrono::milliseconds attempt_pause{250};

// The first attempt at once, the others each after a pause; the last error if all fail.
template <class Attempt> std::error_code retry(const Pause& pause, Attempt attempt) {
    std::error_code error;
    for (int i = 0; i < replace_attempts; ++i) {
        if (i > 0)
            pause(attempt_pause);
        error = attempt();
        if (!error)
            return {};
    }
    return error;
}

bool is_update_launcher(const std::filesystem::path& launcher_path) {
    return launcher_path.extension() == "." + std::string(layout::update_extension);
}

std::expected<SelfUpdateOutcome, WorkerError>
replace_target_and_start_it(const std::filesystem::path& launcher_path, const Pause& pause) {
    auto target = launcher_path;
    target.replace_extension();
    // A copy beside the target renamed over it: a crash or a full disk mid-copy leaves the old
    // launcher, never a truncated one. The rename fails while the old launcher is still running
    // on Windows: hence the attempts.
    auto copy_error = retry(pause, [&] {
        auto copied = filesys::copy_file_atomically(launcher_path, target);
        return copied ? std::error_code{} : copied.error();
    });
    if (copy_error)
        return std::unexpected(
            WorkerError{"Failed to overwrite patcher", filesys::error_text(copy_error)});
    if (auto started = platform::start_detached_process(target, std::span<const std::string>{});
        !started)
        return std::unexpected(
            WorkerError{"Failed to start new launcher", started.error().message()});
    return SelfUpdateOutcome::Exit;
}

std::expected<SelfUpdateOutcome, WorkerError>
remove_leftover_temp_launcher(const std::filesystem::path& launcher_path, const Pause& pause,
                              const Console& console) {
    auto leftover = temp_launcher_path(launcher_path);
    if (!leftover)
        return std::unexpected(
            WorkerError{"Failed to remove temporary launcher", leftover.error()});
    std::error_code status_error;
    (void)std::filesystem::status(*leftover, status_error);
    if (status_error)
        return SelfUpdateOutcome::Continue;
    auto remove_error = retry(pause, [&] {
        std::error_code error;
        std::filesystem::remove(*leftover, error);
        return error;
    });
    if (!remove_error)
        return SelfUpdateOutcome::Continue;
    // A launcher with an extension (L.exe) would have left the file alone, and on Windows it
    // stays locked while the update launcher that just restarted us is still ending: tidying
    // up is then not worth stopping the player for. The next start tries again, and an update
    // overwrites it anyway.
    if (launcher_path.has_extension()) {
        console.error_line("Left the temporary launcher " + utf8_of(*leftover) +
                           " in place: " + filesys::error_text(remove_error));
        return SelfUpdateOutcome::Continue;
    }
    return std::unexpected(
        WorkerError{"Failed to remove temporary launcher", filesys::error_text(remove_error)});
}

} // namespace

std::expected<std::filesystem::path, std::string>
temp_launcher_path(const std::filesystem::path& launcher_path) {
    auto name = launcher_path.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(std::string("Failed to get launcher file name"));
    std::string utf8_name;
    try {
        auto u8 = name.u8string();
        utf8_name.assign(u8.begin(), u8.end());
    } catch (const std::exception&) {
        return std::unexpected(std::string("Failed to read launcher file name as a string"));
    }
    if (!utf8::is_valid(utf8_name.begin(), utf8_name.end()))
        return std::unexpected(std::string("Failed to read launcher file name as a string"));
    name += "." + std::string(layout::update_extension);
    return launcher_path.parent_path() / name;
}

std::expected<SelfUpdateOutcome, WorkerError>
self_update_check(const std::filesystem::path& launcher_path, const Pause& pause,
                  const Console& console) {
    if (is_update_launcher(launcher_path))
        return replace_target_and_start_it(launcher_path, pause);
    // Every other launcher clears what an earlier update left behind; a missing file is fine.
    return remove_leftover_temp_launcher(launcher_path, pause, console);
}

std::expected<std::filesystem::path, std::string>
stage_new_launcher(const StepContext& context, const Url& url, const ListedContent& listed,
                   const std::filesystem::path& target) {
    context.console.output_line("Updating " + url.str() + " -> " + utf8_of(target));
    if (auto written = fetch_verified_into(context, url, listed, target); !written)
        return std::unexpected(written.error());
    // The new launcher must be as startable as the running one.
    std::error_code ignored;
    std::filesystem::permissions(
        target, std::filesystem::status(context.launcher_path, ignored).permissions(), ignored);
    return target;
}

std::expected<void, std::error_code> start_new_launcher(const std::filesystem::path& new_launcher) {
    return platform::start_detached_process(new_launcher, std::span<const std::string>{});
}

} // namespace qel
