#pragma once

#include "patch_worker.hpp"
#include "patcher/self_update.hpp"

#include <string_view>

namespace qel {

// The platform directory checked after "all".
inline constexpr std::string_view platform_name = "windows-x86";

// The worker thread's body: patch sequences, then waiting for the player, until the game has
// started, an updated launcher took over, or the window has gone. `pause` serves the waits of
// the self-update and the game start, so tests need not sleep through them.
void run(PatchWorker& worker, const Pause& pause = real_pause);

enum class SequenceEnd { Waiting, Exit };

// One patch sequence, from the self-update check to "Ready!" and the ini check. Failures are
// reported to the window here.
SequenceEnd run_patch_sequence(PatchWorker& worker, const Pause& pause = real_pause);

} // namespace qel
