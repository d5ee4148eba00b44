// The launcher's entry point: it reads no command line; everything comes from its own path and
// the settings built into it.

#include "build_config.hpp"
#include "console.hpp"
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
