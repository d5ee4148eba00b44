#include "steps/base_game_install.hpp"

#include "download/download.hpp"
#include "server_layout.hpp"
#include "steps/base_game_unzip.hpp"

namespace qel {
namespace {

bool game_is_installed(const std::filesystem::path& install_dir) {
    std::error_code error;
    auto status = std::filesystem::status(install_dir / layout::game_executable, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

std::expected<void, WorkerError> install_base_game(const StepContext& context) {
    context.send(WorkerEvent::Progress{"Checking game installation", 1.0f});
    if (game_is_installed(context.install_dir))
        return {};
    context.send(WorkerEvent::Progress{"Downloading game since it is not installed", 0.0f});
    auto zip_file = download_to_temp_file(
        context.http_client, context.endpoints.base_game_url, context.install_dir,
        [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
            context.send(download_progress_event("base game", received, announced));
        });
    if (!zip_file)
        return std::unexpected(
            WorkerError{"Failed while downloading base game", zip_file.error().display_text()});
    if (auto unpacked = unpack_base_game(context, *zip_file); !unpacked)
        return std::unexpected(WorkerError{"Failed while unpacking base game", unpacked.error()});
    return {};
}

} // namespace qel
