#pragma once
// The waits of the self-update and the game start; tests pass one that does not really wait.

#include <chrono>
#include <functional>

namespace qel {

using Pause = std::function<void(std::chrono::milliseconds)>;
void real_pause(std::chrono::milliseconds duration);

} // namespace qel
