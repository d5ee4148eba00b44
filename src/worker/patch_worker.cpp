/*
 * Carries the worker thread's side of the two channels. Events go to the window through
 * send_event, and commands come back through wait_command. set_state and report_failure are built
 * on send_event.
 */
#include "worker/patch_worker.hpp"

#include <string>

namespace qel {

PatchWorker::PatchWorker(Sender<WorkerEvent> events, Receiver<GuiCommand> commands,
                         std::filesystem::path launcher_path, std::filesystem::path install_dir,
                         HttpClient http_client, Endpoints endpoints, Console console,
                         std::optional<signing::TrustedKeys> release_keys)
    : install_dir(std::move(install_dir)), launcher_path(std::move(launcher_path)),
      http_client(std::move(http_client)), endpoints(std::move(endpoints)),
      console(std::move(console)), release_keys(std::move(release_keys)),
      events_(std::move(events)), commands_(std::move(commands)) {}

PatchWorker::~PatchWorker() {
    // The window's apply turns CloseWindow into a close request. set_state also drops any commands
    // still queued.
    set_state(WorkerState::CloseWindow);
}

void PatchWorker::send_event(WorkerEvent event) {
    if (!events_.send(std::move(event)))
        console.error_line("Could not send message from PatchWorker to GUI: " +
                           std::string(sending_on_closed_channel));
}

void PatchWorker::set_state(WorkerState state) {
    send_event(WorkerEvent::State{state});
    // try_receive does not wait, so this loop ends as soon as nothing more is queued.
    while (commands_.try_receive()) {
    }
}

std::optional<GuiCommand> PatchWorker::wait_command() {
    auto command = commands_.receive();
    if (!command)
        console.error_line(receiving_on_closed_channel);
    return command;
}

void PatchWorker::report_failure(WorkerError error) {
    // The state is sent before the message, so the window applies them in that order.
    // shown_as_error chooses between the Error and Plain status kinds.
    set_state(WorkerState::Failed);
    if (error.shown_as_error)
        send_event(WorkerEvent::Error{std::move(error.message)});
    else
        send_event(WorkerEvent::Status{std::move(error.message)});
    console.error_line(error.cause);
}

StepContext PatchWorker::step_context() {
    return StepContext{*this,   http_client, endpoints,        install_dir, launcher_path,
                       console, leftovers,   digest_cache_dir, nullptr,     in_use_patience};
}

} // namespace qel
