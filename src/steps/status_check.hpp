#pragma once
// The first question of every sequence: is the game server up? A server in maintenance ends
// the sequence with a plain notice rather than an error.

#include "messages/messages.hpp"
#include "steps/step_context.hpp"

#include <cstdint>
#include <expected>

namespace qel {

// The status document is a few bytes; a longer one is refused before it is held.
inline constexpr std::uint64_t max_status_size = 64 * 1024;

std::expected<void, WorkerError> check_server_status(const StepContext& context);

} // namespace qel
