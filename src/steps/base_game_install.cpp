#include "steps/base_game_install.hpp"

#include "download/download.hpp"
#include "download/resumable_download.hpp"
#include "server_layout.hpp"
#include "signing/content_check.hpp"
#include "steps/base_game_unzip.hpp"
#include "steps/signed_download.hpp"

#include <algorithm>

namespace qel {
namespace {

// Fixed names of our own, so that the next run finds what a broken download left.
constexpr std::string_view base_game_partial_name = layout::base_game_partial;
constexpr std::string_view base_game_record_name = layout::base_game_validator;

constexpr std::string_view not_downloaded = "Failed while downloading base game";
constexpr std::string_view not_verified = "Failed while verifying base game";

bool game_is_installed(const std::filesystem::path& install_dir) {
    std::error_code error;
    auto status = std::filesystem::status(install_dir / layout::game_executable, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The rest of a body of `length` bytes, of which `held` are on the disk already, must fit on the
// installation's volume. Where the free space cannot be told, the download goes ahead.
std::expected<void, std::string> download_fits(const std::filesystem::path& install_dir,
                                               std::uint64_t held, std::uint64_t length) {
    const auto needed = length - std::min(length, held);
    std::error_code error;
    const auto space = std::filesystem::space(install_dir, error);
    if (error || space.available >= needed)
        return {};
    return std::unexpected("Not enough free disk space: the base game download needs " +
                           format_size(needed) + ", " + format_size(space.available) + " are free");
}

// Refuses an announced length that cannot fit before the first byte is stored, then hands the
// body to the signed release's check, if any.
class BaseGameBodyCheck final : public BodyCheck {
public:
    BaseGameBodyCheck(const std::filesystem::path& install_dir, const PartialDownload& partial,
                      SignedBodyCheck* signed_check)
        : install_dir_(install_dir), partial_(partial), signed_check_(signed_check) {}

    std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) override {
        if (length) {
            // The bytes held now are either continued or emptied first: both ways they count
            // as room.
            std::error_code error;
            auto held = std::filesystem::file_size(partial_.data, error);
            if (auto fits = download_fits(install_dir_, error ? 0 : held, *length); !fits) {
                refused_for_space_ = true;
                return fits;
            }
        }
        return signed_check_ ? signed_check_->on_announced(length)
                             : std::expected<void, std::string>{};
    }
    std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) override {
        return signed_check_ ? signed_check_->on_piece(piece) : std::expected<void, std::string>{};
    }

    bool refused_for_space() const { return refused_for_space_; }

private:
    const std::filesystem::path& install_dir_;
    const PartialDownload& partial_;
    SignedBodyCheck* signed_check_;
    bool refused_for_space_ = false;
};

// A complete download kept from a run whose unpacking failed for a reason of the installation:
// unpacked again without asking the server. One that is not the signed release's goes.
std::optional<filesys::File>
kept_download(const StepContext& context, const PartialDownload& partial,
              const std::optional<signing::SignedFile>& signed_archive) {
    const auto held = held_download(partial);
    if (!held || held->held != held->record.length)
        return std::nullopt;
    if (signed_archive &&
        !signing::check_file(partial.data, *signed_archive, std::string(layout::base_game_path))) {
        remove_partial_download(partial);
        return std::nullopt;
    }
    auto file = filesys::File::open(partial.data, filesys::OpenMode::Read);
    if (!file)
        return std::nullopt;
    context.send(download_progress_event("base game", held->held, held->record.length));
    return *std::move(file);
}

std::expected<filesys::File, WorkerError> download_base_game(const StepContext& context,
                                                             const PartialDownload& partial,
                                                             SignedBodyCheck* signed_check) {
    // A download to be continued: what is missing must fit before anything is asked.
    if (auto held = held_download(partial); held && held->held < held->record.length)
        if (auto fits = download_fits(context.install_dir, held->held, held->record.length); !fits)
            return std::unexpected(WorkerError{std::string(not_downloaded), fits.error()});
    BaseGameBodyCheck check(context.install_dir, partial, signed_check);
    auto zip_file = download_resumable(
        context.http_client, context.endpoints.base_game_url, partial,
        [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
            context.send(download_progress_event("base game", received, announced));
        },
        &check);
    if (!zip_file)
        return std::unexpected(WorkerError{zip_file.error().kind == TransferError::Kind::Refused &&
                                                   !check.refused_for_space()
                                               ? std::string(not_verified)
                                               : std::string(not_downloaded),
                                           zip_file.error().display_text()});
    return *std::move(zip_file);
}

} // namespace

std::expected<void, WorkerError>
install_base_game(const StepContext& context,
                  const std::optional<signing::SignedFile>& signed_archive) {
    context.send(WorkerEvent::Progress{"Checking game installation", 1.0f});
    const PartialDownload partial{context.install_dir / base_game_partial_name,
                                  context.install_dir / base_game_record_name};
    if (game_is_installed(context.install_dir)) {
        // The game came some other way (copied in, or unpacked by hand): a download of it that
        // a broken run left is of no more use.
        remove_partial_download(partial);
        return {};
    }
    context.send(WorkerEvent::Progress{"Downloading game since it is not installed", 0.0f});
    std::optional<SignedBodyCheck> check;
    if (signed_archive) {
        auto created =
            SignedBodyCheck::create(*signed_archive, std::string(layout::base_game_path));
        if (!created)
            return std::unexpected(
                WorkerError{std::string(not_verified), created.error().display_text()});
        check.emplace(*std::move(created));
    }
    std::optional<filesys::File> kept = kept_download(context, partial, signed_archive);
    if (!kept) {
        auto downloaded = download_base_game(context, partial, check ? &*check : nullptr);
        if (!downloaded)
            return std::unexpected(std::move(downloaded.error()));
        kept = *std::move(downloaded);
        // The whole archive must be the signed one before a single entry is unpacked.
        if (check)
            if (auto verified = check->finish(); !verified) {
                kept.reset(); // closed before it is removed (Windows removes no open file)
                remove_partial_download(partial);
                return std::unexpected(WorkerError{std::string(not_verified), verified.error()});
            }
    }
    auto unpacked = unpack_base_game(context, *kept);
    kept.reset();
    // A bad archive is downloaded again; one that the installation stopped (no space, no access,
    // a file in use, a directory in the way) is kept for RETRY to unpack once that is mended.
    if (unpacked || unpacked.error().source == UnpackFailure::Source::Archive)
        remove_partial_download(partial);
    if (!unpacked)
        return std::unexpected(
            WorkerError{"Failed while unpacking base game", std::move(unpacked.error().text)});
    return {};
}

} // namespace qel
