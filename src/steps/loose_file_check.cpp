#include "steps/loose_file_check.hpp"

#include "files/utf8_path.hpp"
#include "platform/platform.hpp"
#include "steps/self_update.hpp"
#include "steps/verified_fetch.hpp"

#include <qel/filesys/operations.hpp>

namespace qel {

std::expected<std::optional<std::filesystem::path>, std::string>
check_loose_file(const StepContext& context, const File& file, const std::filesystem::path& local,
                 const Url& url, DigestLookAhead& look_ahead) {
    // Taken first, so that the look-ahead keeps pace with the walk whatever happens next.
    auto digest = look_ahead.digest_of_file(local);
    // Refused only once it is to be fetched.
    const auto listed = listed_content(file, context.files_bound);
    // Told before each write, so that the pool lets go of the file (Windows cannot replace an
    // open file), and after it, failed or not: a failed one may have replaced the file too.
    const auto fetch_into_place = [&]() -> std::expected<void, std::string> {
        if (!listed)
            return std::unexpected(listed.error());
        auto written =
            fetch_verified_into(context, url, *listed, local, [&] { look_ahead.before_writing(); });
        look_ahead.wrote();
        return written;
    };
    std::error_code status_error;
    (void)std::filesystem::status(local, status_error);
    if (status_error) {
        context.console.output_line("Downloading new file " + url.str() + " -> " + utf8_of(local));
        if (auto written = fetch_into_place(); !written)
            return std::unexpected(written.error());
        return std::nullopt;
    }
    if (!digest)
        return std::unexpected(filesys::error_text(digest.error()));
    // The running launcher may be listed under another spelling ("./launcher.exe", other letter
    // case or a short name on Windows): what counts is the file, not how it is written. Its
    // update goes to the temporary launcher path, formed before the comparison: a launcher whose
    // temporary path cannot be formed could never update itself, so it fails even when current.
    std::optional<std::filesystem::path> temp_launcher;
    if (local == context.launcher_path || platform::same_file(local, context.launcher_path)) {
        auto target = temp_launcher_path(context.launcher_path);
        if (!target)
            return std::unexpected(target.error());
        temp_launcher = *std::move(target);
    }
    if (*digest == file.digest)
        return std::nullopt;
    if (temp_launcher) {
        if (!listed)
            return std::unexpected(listed.error());
        auto staged = stage_new_launcher(context, url, *listed, *temp_launcher);
        look_ahead.wrote();
        if (!staged)
            return std::unexpected(staged.error());
        return *std::move(staged);
    }
    context.console.output_line("Updating " + url.str() + " -> " + utf8_of(local));
    if (auto written = fetch_into_place(); !written)
        return std::unexpected(written.error());
    return std::nullopt;
}

} // namespace qel
