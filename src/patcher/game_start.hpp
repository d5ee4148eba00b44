#pragma once
// Starting the game when the player presses PLAY.

#include "patch_worker.hpp"
#include "patcher/self_update.hpp"

namespace qel {

inline constexpr std::chrono::milliseconds game_start_pause{3000};

enum class GameStart { Started, Failed };

// Starts install_dir/qel.exe with "/launch" from the installation directory, then lets the
// window show the success for a moment. A failure is reported to the window here.
GameStart start_game(PatchWorker& worker, const Pause& pause = real_pause);

} // namespace qel
