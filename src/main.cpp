// The launcher's entry point: it reads no command line; everything comes from its own path and
// the settings built into it.

#include "build_config.hpp"
#include "console.hpp"
#include "patcher/self_update.hpp"
#include "platform/platform.hpp"
#include "startup.hpp"

#include <string>

int main() {
    qel::Console console;
    auto launcher_path = qel::platform::current_executable_path();
    if (!launcher_path) {
        console.error_line(std::string(qel::initialization_failure_prefix) +
                           launcher_path.error().message());
        return 0;
    }
    auto launcher = qel::initialize_launcher(*launcher_path, qel::build::patch_host, {}, console);
    if (!launcher) {
        console.error_line(std::string(qel::initialization_failure_prefix) + launcher.error());
        return 0;
    }

    // --- self-update: before any thread or window exists ---
    // An update launcher has replaced and restarted the real one and ends here, without a window.
    // A failure is only logged: the worker's first sequence checks again and shows it.
    if (auto update = qel::self_update_check(launcher->worker->launcher_path); !update)
        console.error_line(update.error().cause);
    else if (*update == qel::SelfUpdateOutcome::Exit)
        return 0;
    // --- end of self-update ---

    qel::start_worker_thread(std::move(launcher->worker));

    // Until the window exists, follow the worker's events on standard error.
    auto& events = launcher->event_receiver;
    while (auto event = events.receive()) {
        console.error_line(qel::describe(*event));
        if (*event == qel::WorkerEvent{qel::WorkerEvent::State{qel::WorkerState::CloseWindow}})
            break;
    }
    return 0;
}
