#include "steps/base_game_install.hpp"

#include "download/download.hpp"
#include "download/resumable_download.hpp"
#include "server_layout.hpp"
#include "steps/base_game_unzip.hpp"
#include "steps/signed_download.hpp"

namespace qel {
namespace {

// Fixed names of our own, so that the next run finds what a broken download left.
constexpr std::string_view base_game_partial_name = layout::base_game_partial;
constexpr std::string_view base_game_record_name = layout::base_game_validator;

bool game_is_installed(const std::filesystem::path& install_dir) {
    std::error_code error;
    auto status = std::filesystem::status(install_dir / layout::game_executable, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace

std::expected<void, WorkerError>
install_base_game(const StepContext& context,
                  const std::optional<signing::SignedFile>& signed_archive) {
    context.send(WorkerEvent::Progress{"Checking game installation", 1.0f});
    if (game_is_installed(context.install_dir))
        return {};
    context.send(WorkerEvent::Progress{"Downloading game since it is not installed", 0.0f});
    constexpr std::string_view not_verified = "Failed while verifying base game";
    std::optional<SignedBodyCheck> check;
    if (signed_archive) {
        auto created =
            SignedBodyCheck::create(*signed_archive, std::string(layout::base_game_path));
        if (!created)
            return std::unexpected(
                WorkerError{std::string(not_verified), created.error().display_text()});
        check.emplace(*std::move(created));
    }
    const PartialDownload partial{context.install_dir / base_game_partial_name,
                                  context.install_dir / base_game_record_name};
    auto zip_file = download_resumable(
        context.http_client, context.endpoints.base_game_url, partial,
        [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
            context.send(download_progress_event("base game", received, announced));
        },
        check ? &*check : nullptr);
    if (!zip_file)
        return std::unexpected(WorkerError{zip_file.error().kind == TransferError::Kind::Refused
                                               ? std::string(not_verified)
                                               : "Failed while downloading base game",
                                           zip_file.error().display_text()});
    auto installed = [&]() -> std::expected<void, WorkerError> {
        // Closed on return, before it is removed (Windows removes no open file).
        const filesys::File archive = *std::move(zip_file);
        // The whole archive must be the signed one before a single entry is unpacked.
        if (check)
            if (auto verified = check->finish(); !verified)
                return std::unexpected(WorkerError{std::string(not_verified), verified.error()});
        if (auto unpacked = unpack_base_game(context, archive); !unpacked)
            return std::unexpected(
                WorkerError{"Failed while unpacking base game", unpacked.error()});
        return {};
    }();
    // Also after a failure: an archive that is refused or does not unpack is downloaded again.
    remove_partial_download(partial);
    return installed;
}

} // namespace qel
