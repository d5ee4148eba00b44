#include "patcher/worker_run.hpp"

namespace qel {

// Until the patch sequence exists: offer PLAY and wait for the window to go.
void run(PatchWorker& worker) {
    worker.set_state(WorkerState::Ready);
    while (auto command = worker.wait_command()) {
        if (*command == GuiCommand::Exit)
            return;
    }
}

} // namespace qel
