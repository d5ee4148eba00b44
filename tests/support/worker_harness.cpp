/*
 * Starts a launcher for tests through initialize_launcher and captures its console lines in memory
 * behind a mutex that every copy of CapturedConsole shares. The harness keeps the command sender,
 * the event receiver and the worker, and drain_events collects queued events without blocking.
 */
#include "support/worker_harness.hpp"

#include "startup.hpp"

#include <stdexcept>

namespace qel::test {

Console CapturedConsole::console() const {
    // Each callback holds its own copy of the shared pointer, so the lines stay alive as long as
    // the Console does, even after this object is gone.
    auto lines = lines_;
    return Console(
        [lines](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->errors.emplace_back(line);
        },
        [lines](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->outputs.emplace_back(line);
        });
}

std::vector<std::string> CapturedConsole::error_lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->errors;
}

std::vector<std::string> CapturedConsole::output_lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->outputs;
}

WorkerHarness WorkerHarness::create(const std::filesystem::path& launcher_path,
                                    const std::string& host, HttpClientOptions client,
                                    std::string_view release_public_key,
                                    std::shared_ptr<SupportLog> log) {
    CapturedConsole console;
    auto launcher =
        initialize_launcher(launcher_path, host, std::move(client),
                            console.console().also_logged_to(std::move(log)), release_public_key);
    if (!launcher)
        throw std::runtime_error("initialize_launcher: " + launcher.error());
    // The console is copied into the harness, and both copies share one Lines, so lines written
    // during initialize_launcher remain readable through the harness.
    return WorkerHarness{std::move(launcher->command_sender), std::move(launcher->event_receiver),
                         console, std::move(launcher->worker)};
}

std::vector<WorkerEvent> WorkerHarness::drain_events() {
    std::vector<WorkerEvent> out;
    while (auto event = events.try_receive())
        out.push_back(std::move(*event));
    return out;
}

} // namespace qel::test
