// The launcher's entry point: it reads no command line; everything comes from its own path and
// the settings built into it.

#include "build_config.hpp"
#include "download/tls_library.hpp"
#include "messages/console.hpp"
#include "platform/platform.hpp"
#include "qel/version_text.hpp"
#include "startup.hpp"
#include "steps/self_update.hpp"
#include "ui/launcher_window_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    // Before anything can load a library or read OpenSSL's configuration.
    qel::platform::restrict_library_search();
    const bool tls_ready = qel::initialize_tls_library_without_configuration();
    auto launcher_path = qel::platform::current_executable_path();

    // Every diagnostic line also goes to the support log, when there can be one. Owned here and
    // by every copy of the console, so a worker that outlives the window still writes whole lines.
    const qel::RunFacts facts{std::string(qel::build::version_text),
                              std::string(qel::build::patch_host),
                              qel::platform::operating_system_text(),
                              launcher_path ? qel::install_dir_of(*launcher_path)
                                            : std::unexpected(launcher_path.error().message()),
                              !qel::build::release_public_key.empty()};
    const auto console = qel::Console{}.also_logged_to(
        qel::start_support_log(qel::platform::user_state_directory(), facts));

    if (!tls_ready) {
        console.error_line(std::string(qel::initialization_failure_prefix) +
                           "the TLS library could not be initialised");
        return 0;
    }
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
    launcher->worker->release_floor = qel::build::release_minimum;

    // The memo of archive member digests lives in the user's cache, so the installation holds
    // nothing new; without a cache directory every member is unpacked, as before.
    if (auto cache = qel::platform::user_cache_directory())
        launcher->worker->digest_cache_dir = *cache / "qel-launcher" / "member-digests";

    // --- self-update: before any thread or window exists ---
    // An update launcher has replaced and restarted the real one and ends here, without a window.
    // A failure is only logged: the worker's first sequence checks again and shows it.
    if (auto update =
            qel::self_update_check(launcher->worker->launcher_path, qel::real_pause, console);
        !update)
        console.error_line(update.error().cause);
    else if (*update == qel::SelfUpdateOutcome::Exit) {
        // At once, without the libraries' exit handlers: the restarted launcher removes this
        // file, which Windows refuses while the process still runs.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // --- end of self-update ---

    if (auto started = qel::start_worker_thread(std::move(launcher->worker)); !started) {
        console.error_line(started.error());
        return 0;
    }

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
