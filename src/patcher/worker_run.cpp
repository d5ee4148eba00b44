/*
 * Drives the worker thread: run loops over commands from the window, running a patch sequence on
 * Retry and starting the game on Play. A sequence goes in order through the self-update check,
 * server status, base game install, patch list download and per-platform file checks. It then
 * either hands over to an updated launcher or checks the ini. Each failure inside a sequence goes
 * through fail, which reports it and leaves the thread waiting for the next command.
 */
#include "patcher/worker_run.hpp"

#include "patcher/base_game.hpp"
#include "patcher/documents.hpp"
#include "patcher/download/download.hpp"
#include "patcher/file_check.hpp"
#include "patcher/game_start.hpp"
#include "patcher/ini_check.hpp"

#include <array>
#include <string>

namespace qel {
namespace {

// Reports the failure and ends the sequence in Waiting, so run goes back to waiting for a command
// such as Retry or Exit.
SequenceEnd fail(PatchWorker& worker, WorkerError error) {
    worker.report_failure(std::move(error));
    return SequenceEnd::Waiting;
}

// Looks only at direct children of root and returns the first directory whose name matches; files
// are skipped, and null means none.
const Directory* find_platform_directory(const Directory& root, std::string_view platform) {
    for (const auto& child : root.children) {
        if (const auto* directory = std::get_if<Directory>(&child.kind);
            directory && directory->name == platform)
            return directory;
    }
    return nullptr;
}

std::expected<void, WorkerError> check_platform(PatchWorker& worker, const Directory& root,
                                                std::string_view platform) {
    const auto* directory = find_platform_directory(root, platform);
    // A platform with no directory of its own in the patch list is not an error: it is logged and
    // counted as done.
    if (directory == nullptr) {
        worker.console.output_line("No patch directory found for platform '" +
                                   std::string(platform) + "'");
        return {};
    }
    const auto failure = "Failed to check files for platform '" + std::string(platform) + "'";
    auto url = worker.endpoints.patch_url.join(std::string(platform) + "/");
    if (!url)
        return std::unexpected(WorkerError{failure, url.error()});
    const auto count = count_files(*directory);
    // check_directory returns how many files it checked; a mismatch with count_files is only
    // logged, not treated as a failure.
    auto checked =
        check_directory(worker, *directory, worker.install_dir, *url, platform, 0, count);
    if (!checked)
        return std::unexpected(WorkerError{failure, checked.error()});
    if (*checked != count)
        worker.console.error_line("Checked files: " + std::to_string(*checked) + "; total files: " +
                                  std::to_string(count) + ". These should match.");
    worker.send_event(WorkerEvent::Progress{std::to_string(count) + " files checked.", 1.0f});
    return {};
}

} // namespace

SequenceEnd run_patch_sequence(PatchWorker& worker, const Pause& pause) {
    worker.set_state(WorkerState::Busy);

    // The self-update check comes first. In an update launcher it replaces the real launcher, and
    // the sequence ends with Exit before any network request.
    auto update = self_update_check(worker.launcher_path, pause);
    if (!update)
        return fail(worker, std::move(update.error()));
    if (*update == SelfUpdateOutcome::Exit)
        return SequenceEnd::Exit;

    worker.send_event(WorkerEvent::Status{"Checking server status"});
    auto status_body = download_bytes(worker.http_client, worker.endpoints.status_url);
    if (!status_body)
        return fail(worker, {"Failed to get server status", status_body.error().display_text()});
    auto status = parse_server_status(*status_body);
    if (!status)
        return fail(worker, {"Failed to parse server status", status.error().display_text()});
    if (*status == ServerStatus::Maintenance)
        return fail(worker,
                    {"Server is down for maintenance",
                     "Received server status " + std::string(display_name(*status)), false});
    worker.send_event(WorkerEvent::Status{"Server is online"});

    if (auto installed = install_base_game(worker); !installed)
        return fail(worker, std::move(installed.error()));

    // The patch list download reports its progress to the window under "patch info"; announced may
    // be absent.
    auto list_body = download_bytes(
        worker.http_client, worker.endpoints.patch_list_url,
        [&](std::uint64_t received, std::optional<std::uint64_t> announced) {
            worker.send_event(download_progress_event("patch info", received, announced));
        });
    if (!list_body)
        return fail(worker, {"Failed to get patch info", list_body.error().display_text()});
    auto root = parse_patch_list(*list_body);
    if (!root)
        return fail(worker, {"Failed to parse patch info", root.error().display_text()});

    // Checks "all" first, then platform_name; the first failure ends the sequence, so the second
    // directory is then never checked.
    for (std::string_view platform : std::array<std::string_view, 2>{"all", platform_name}) {
        if (auto checked = check_platform(worker, *root, platform); !checked)
            return fail(worker, std::move(checked.error()));
    }

    worker.set_state(WorkerState::Ready);
    // When the worker holds a new launcher path, it is started and this process exits instead of
    // checking the ini or waiting for Play.
    if (worker.new_launcher) {
        if (auto started = start_new_launcher(*worker.new_launcher); !started)
            return fail(worker, {"Could not start updated launcher", started.error().message()});
        return SequenceEnd::Exit;
    }
    if (auto ini = check_ini(worker.install_dir); !ini)
        return fail(worker, {"Failed while checking qel.ini", ini.error().message()});
    return SequenceEnd::Waiting;
}

void run(PatchWorker& worker, const Pause& pause) {
    // Starting with Retry makes the first pass run a patch sequence without waiting for the
    // window.
    auto command = GuiCommand::Retry;
    for (;;) {
        switch (command) {
        case GuiCommand::Exit:
            return;
        case GuiCommand::Play:
            // A started game ends the thread; a failed start falls through to wait for another
            // command.
            if (start_game(worker, pause) == GameStart::Started)
                return;
            break;
        case GuiCommand::Retry:
            if (run_patch_sequence(worker, pause) == SequenceEnd::Exit)
                return;
            break;
        }
        // An empty result from wait_command ends the thread, just as Exit does.
        auto next = worker.wait_command();
        if (!next)
            return;
        command = *next;
    }
}

} // namespace qel
