/*
 * Waits for the given duration through the platform layer's sleep.
 */
#include "steps/pause.hpp"

#include "platform/platform.hpp"

namespace qel {

void real_pause(std::chrono::milliseconds duration) {
    platform::sleep_for(duration);
}

} // namespace qel
