#include "steps/patch_list_fetch.hpp"

#include "download/download.hpp"
#include "server_layout.hpp"
#include "steps/listed_content.hpp"
#include "steps/signed_download.hpp"

namespace qel {

std::expected<Directory, WorkerError>
fetch_patch_list(const StepContext& context,
                 const std::optional<signing::SignedFile>& signed_list) {
    constexpr std::string_view not_verified = "Failed to verify patch info";
    std::optional<SignedBodyCheck> check;
    if (signed_list) {
        auto created = SignedBodyCheck::create(*signed_list, std::string(layout::patch_list_path));
        if (!created)
            return std::unexpected(
                WorkerError{std::string(not_verified), created.error().display_text()});
        check.emplace(*std::move(created));
    }
    auto body = download_bytes(
        context.http_client, context.endpoints.patch_list_url,
        [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
            context.send(download_progress_event("patch info", received, announced));
        },
        check ? &*check : nullptr, Freshness::Revalidated);
    if (!body)
        return std::unexpected(WorkerError{body.error().kind == TransferError::Kind::Refused
                                               ? std::string(not_verified)
                                               : "Failed to get patch info",
                                           body.error().display_text()});
    // Not a byte of the list is read before it is the signed one.
    if (check)
        if (auto verified = check->finish(); !verified)
            return std::unexpected(WorkerError{std::string(not_verified), verified.error()});
    auto root = parse_patch_list(*body, check ? FileBindings::Kept : FileBindings::Skipped);
    if (!root)
        return std::unexpected(
            WorkerError{"Failed to parse patch info", root.error().display_text()});
    // The signed list binds every file to the release, so that no file can be swapped for
    // another of the same MD5 digest or served at any length.
    if (check)
        if (auto bound = check_file_bindings(*root); !bound)
            return std::unexpected(WorkerError{std::string(not_verified), bound.error()});
    return *std::move(root);
}

} // namespace qel
