/*
 * Asks the status endpoint whether the game server is up, and reports a status line before and
 * after the check. A failed download, a failed parse and a Maintenance status each end in a
 * WorkerError; any other parsed status returns success.
 */
#include "steps/status_check.hpp"

#include "documents/server_status.hpp"
#include "download/download.hpp"

#include <string>

namespace qel {

std::expected<void, WorkerError> check_server_status(const StepContext& context) {
    context.send(WorkerEvent::Status{"Checking server status"});
    auto body = download_bytes(context.http_client, context.endpoints.status_url, {}, nullptr,
                               Freshness::Revalidated);
    if (!body)
        return std::unexpected(
            WorkerError{"Failed to get server status", body.error().display_text()});
    auto status = parse_server_status(*body);
    if (!status)
        return std::unexpected(
            WorkerError{"Failed to parse server status", status.error().display_text()});
    // Unlike the two failures above, this error sets a third field to false, and its detail names
    // the received status through display_name.
    if (*status == ServerStatus::Maintenance)
        return std::unexpected(
            WorkerError{"Server is down for maintenance",
                        "Received server status " + std::string(display_name(*status)), false});
    context.send(WorkerEvent::Status{"Server is online"});
    return {};
}

} // namespace qel
