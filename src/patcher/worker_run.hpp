#pragma once

#include "patch_worker.hpp"

namespace qel {

// The worker thread's body: patch sequences, then waiting for the player, until the game has
// started, an updated launcher took over, or the window has gone.
void run(PatchWorker& worker);

} // namespace qel
