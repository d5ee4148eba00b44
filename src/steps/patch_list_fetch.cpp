#include "steps/patch_list_fetch.hpp"

#include "download/download.hpp"

namespace qel {

std::expected<Directory, WorkerError> fetch_patch_list(const StepContext& context) {
    auto body =
        download_bytes(context.http_client, context.endpoints.patch_list_url,
                       [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
                           context.send(download_progress_event("patch info", received, announced));
                       });
    if (!body)
        return std::unexpected(
            WorkerError{"Failed to get patch info", body.error().display_text()});
    auto root = parse_patch_list(*body);
    if (!root)
        return std::unexpected(
            WorkerError{"Failed to parse patch info", root.error().display_text()});
    return *std::move(root);
}

} // namespace qel
