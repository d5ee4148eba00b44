#pragma once
// The first question of every sequence: is the game server up? A server in maintenance ends
// the sequence with a plain notice rather than an error.

#include "messages/messages.hpp"
#include "steps/step_context.hpp"

#include <expected>

namespace qel {

std::expected<void, WorkerError> check_server_status(const StepContext& context);

} // namespace qel
