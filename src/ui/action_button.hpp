#pragma once
// The action button's state: which caption the worker's state calls for, whether it takes
// clicks, and which command a click sends.

#include "messages/messages.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel {

enum class ActionButton : std::uint8_t { Wait, Play, Retry };

std::string_view caption_of(ActionButton button);
// WAIT is only shown; PLAY and RETRY take clicks.
bool takes_clicks(ActionButton button);
// The command a click sends: none for WAIT.
std::optional<GuiCommand> command_of(ActionButton button);
// The button a worker state calls for; none for a state that leaves it as it is.
std::optional<ActionButton> button_for(WorkerState state);

} // namespace qel
