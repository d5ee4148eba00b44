// The launcher's entry point: it reads no command line; everything comes from its own path and
// the settings built into it.

#include "build_config.hpp"
#include "messages/console.hpp"
#include "platform/platform.hpp"
#include "startup.hpp"
#include "steps/self_update.hpp"
#include "ui/launcher_window_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    qel::Console console;
    auto launcher_path = qel::platform::current_executable_path();
    if (!launcher_path) {
        console.error_line(std::string(qel::initialization_failure_prefix) +
                           launcher_path.error().message());
        return 0;
    }
    auto launcher = qel::initialize_launcher(*launcher_path, qel::build::patch_host, {}, console,
                                             qel::build::release_public_key);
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

    auto window = qel::ui::LauncherWindowShell::open(
        std::move(launcher->command_sender), std::move(launcher->event_receiver),
        {std::string(qel::build::web_site_url), console, {}});
    if (!window) {
        console.error_line(window.error());
    } else {
        (*window)->run();
        window->reset();
    }
    // The worker may still be inside a transfer: end the process now instead of running the
    // libraries' exit handlers under its feet.
    std::fflush(nullptr);
    std::_Exit(0);
}
