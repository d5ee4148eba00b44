#include "worker/worker_sequence.hpp"

#include "server_layout.hpp"
#include "steps/base_game_install.hpp"
#include "steps/file_walk.hpp"
#include "steps/game_start.hpp"
#include "steps/ini_check.hpp"
#include "steps/installation_lock.hpp"
#include "steps/patch_list_fetch.hpp"
#include "steps/release_check.hpp"
#include "steps/self_update.hpp"
#include "steps/status_check.hpp"

#include <qel/filesys/operations.hpp>

namespace qel {
namespace {

SequenceEnd fail(PatchWorker& worker, WorkerError error) {
    worker.report_failure(std::move(error));
    return SequenceEnd::Waiting;
}

} // namespace

SequenceEnd run_patch_sequence(PatchWorker& worker, const Pause& pause) {
    worker.set_state(WorkerState::Busy);
    const auto context = worker.step_context();

    auto update = self_update_check(worker.launcher_path, pause, worker.console);
    if (!update)
        return fail(worker, std::move(update.error()));
    if (*update == SelfUpdateOutcome::Exit)
        return SequenceEnd::Exit;
    // The check has removed the temporary launcher a failed sequence may have staged: starting
    // it now could only fail. The file check below stages it again if it is still wanted.
    worker.new_launcher.reset();

    if (auto status = check_server_status(context); !status)
        return fail(worker, std::move(status.error()));

    // With release keys, the signed statement says which base game and patch list to accept.
    std::optional<CheckedRelease> checked_release;
    std::optional<ReleaseTrust> trust;
    if (worker.release_keys) {
        trust.emplace(*worker.release_keys, worker.release_floor);
        auto verified = check_signed_release(context, *trust);
        if (!verified)
            return fail(worker, std::move(verified.error()));
        checked_release = *std::move(verified);
    }
    const auto* release = checked_release ? &checked_release->statement : nullptr;

    // Held to the end of the sequence from before the first write of the installation (the
    // checks above write nothing, so a server in maintenance leaves no trace): a second launcher
    // on the same installation waits for RETRY instead of writing the same files at once.
    auto lock = InstallationLock::take(worker.install_dir);
    if (!lock)
        return fail(worker, std::move(lock.error()));
    worker.leftovers.before_writing_in(worker.install_dir);

    if (auto installed =
            install_base_game(context, release ? std::optional(release->base_game) : std::nullopt);
        !installed)
        return fail(worker, std::move(installed.error()));

    auto root =
        fetch_patch_list(context, release ? std::optional(release->patch_list) : std::nullopt);
    if (!root)
        return fail(worker, std::move(root.error()));
    // The release counts as accepted once its list is verified and read, before the file check
    // writes anything: from then on an older release is refused.
    if (checked_release)
        if (auto recorded = record_signed_release(context, *trust, checked_release->candidate);
            !recorded)
            return fail(worker, std::move(recorded.error()));

    // A signed list binds every file: each download is held to its size and SHA-256.
    auto walk_context = context;
    walk_context.files_bound = checked_release.has_value();
    for (std::string_view platform : layout::platforms) {
        auto checked = check_platform(walk_context, *root, platform);
        if (!checked)
            return fail(worker, std::move(checked.error()));
        if (checked->new_launcher)
            worker.new_launcher = std::move(checked->new_launcher);
    }

    worker.set_state(WorkerState::Ready);
    if (worker.new_launcher) {
        if (auto started = start_new_launcher(*worker.new_launcher); !started)
            return fail(worker, {"Could not start updated launcher", started.error().message()});
        return SequenceEnd::Exit;
    }
    if (auto ini = check_ini(worker.install_dir); !ini)
        return fail(worker, {"Failed while checking qel.ini", filesys::error_text(ini.error())});
    return SequenceEnd::Waiting;
}

GameStart play(PatchWorker& worker, const Pause& pause) {
    if (auto started = start_game(worker.step_context(), pause); !started) {
        worker.report_failure(std::move(started.error()));
        return GameStart::Failed;
    }
    return GameStart::Started;
}

namespace {

// Runs one command; true when the worker's work is over.
bool carry_out(PatchWorker& worker, GuiCommand command, const Pause& pause) {
    switch (command) {
    case GuiCommand::Exit:
        return true;
    case GuiCommand::Play:
        return play(worker, pause) == GameStart::Started;
    case GuiCommand::Retry:
        return run_patch_sequence(worker, pause) == SequenceEnd::Exit;
    }
    return false;
}

} // namespace

void run(PatchWorker& worker, const Pause& pause) {
    auto command = GuiCommand::Retry;
    for (;;) {
        // Steps return their failures; an exception that still escapes one (a library's
        // allocation or conversion) is a failure of the same kind, never the process's end.
        try {
            if (carry_out(worker, command, pause))
                return;
        } catch (const std::exception& error) {
            worker.report_failure({std::string(unexpected_error_message), error.what()});
        } catch (...) {
            worker.report_failure({std::string(unexpected_error_message), "unknown exception"});
        }
        auto next = worker.wait_command();
        if (!next)
            return;
        command = *next;
    }
}

} // namespace qel
