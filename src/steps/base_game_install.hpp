#pragma once
// A fresh installation holds only the launcher: when the game's executable is missing, the game
// comes as one ZIP archive, downloaded into a self-deleting temporary file and unzipped into the
// installation directory.

#include "messages/messages.hpp"
#include "steps/step_context.hpp"

#include <expected>

namespace qel {

// Does nothing beyond its first event when the game's executable is there.
std::expected<void, WorkerError> install_base_game(const StepContext& context);

} // namespace qel
