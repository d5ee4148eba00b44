#pragma once
// The worker thread's body: the launch sequence, step by step, and the waits for the player
// between sequences. The only place where a failed step is reported to the window.

#include "steps/pause.hpp"
#include "worker/patch_worker.hpp"

#include <string_view>

namespace qel {

// What the window shows when a step ended by an exception rather than a failure it reports.
inline constexpr std::string_view unexpected_error_message = "Unexpected error";

// Patch sequences, then waiting for the player, until the game has started, an updated launcher
// took over, or the window has gone. `pause` serves the waits of the self-update and the game
// start, so tests need not sleep through them.
void run(PatchWorker& worker, const Pause& pause = real_pause);

enum class SequenceEnd { Waiting, Exit };

// One patch sequence, from the self-update check to "Ready!" and the ini check.
SequenceEnd run_patch_sequence(PatchWorker& worker, const Pause& pause = real_pause);

enum class GameStart { Started, Failed };

// PLAY: starts the game, or reports why it could not be started.
GameStart play(PatchWorker& worker, const Pause& pause = real_pause);

} // namespace qel
