/*
 * Starts the game executable from the installation directory with its single launch argument,
 * sending a progress event before and after. Setting the working directory comes first; a failure
 * there or in the start gives one error, and success ends with a pause so the window shows the
 * message.
 */
#include "steps/game_start.hpp"

#include "platform/platform.hpp"
#include "server_layout.hpp"

#include <array>
#include <string>

namespace qel {

std::expected<void, WorkerError> start_game(const StepContext& context, const Pause& pause) {
    context.send(WorkerEvent::Progress{"Starting game...", 1.0f});
    const auto game = context.install_dir / layout::game_executable;
    const std::array<std::string, 1> arguments{std::string(layout::game_launch_argument)};
    // When the directory cannot be set, the process is never started and that error is reported.
    auto started = platform::set_current_directory(context.install_dir);
    if (started)
        started = platform::start_detached_process(game, arguments);
    if (!started)
        return std::unexpected(WorkerError{"Failed to launch the game",
                                           "Failed to launch game: " + started.error().message()});
    context.send(WorkerEvent::Progress{"Game has started!", 1.0f});
    pause(game_start_pause);
    return {};
}

} // namespace qel
