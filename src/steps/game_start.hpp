#pragma once
// Starting the game when the player presses PLAY.

#include "messages/messages.hpp"
#include "steps/pause.hpp"
#include "steps/step_context.hpp"

#include <chrono>
#include <expected>

namespace qel {

inline constexpr std::chrono::milliseconds game_start_pause{3000};

// Starts the game's executable with its launch argument from the installation directory, then
// lets the window show the success for a moment.
std::expected<void, WorkerError> start_game(const StepContext& context,
                                            const Pause& pause = real_pause);

} // namespace qel
