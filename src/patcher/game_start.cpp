/*
 * Launches the game on the player's request, telling the window through the worker how it went and
 * pausing after success so the message stays visible.
 */
#include "patcher/game_start.hpp"

#include "platform/platform.hpp"

#include <array>

namespace qel {

GameStart start_game(PatchWorker& worker, const Pause& pause) {
    worker.send_event(WorkerEvent::Progress{"Starting game...", 1.0f});
    const auto game = worker.install_dir / "qel.exe";
    const std::array<std::string, 1> arguments{"/launch"};
    // The working directory is set before the start; if that fails, the start is skipped and the
    // same error path is taken.
    auto started = platform::set_current_directory(worker.install_dir);
    if (started)
        started = platform::start_detached_process(game, arguments);
    if (!started) {
        worker.set_state(WorkerState::Failed);
        worker.send_event(WorkerEvent::Error{"Failed to launch the game"});
        worker.console.error_line("Failed to launch game: " + started.error().message());
        return GameStart::Failed;
    }
    worker.send_event(WorkerEvent::Progress{"Game has started!", 1.0f});
    pause(game_start_pause);
    return GameStart::Started;
}

} // namespace qel
