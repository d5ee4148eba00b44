/*
 * Keeps the launcher window's state in step with the worker thread. drain_events pulls queued
 * WorkerEvents and apply maps each one onto the status line, the action button or a close request.
 * Button presses and the destructor go back to the worker as GuiCommands through send_command.
 */
#include "ui/window_state.hpp"

#include <string>
#include <utility>
#include <variant>

namespace qel {

float Status::drawn_progress() const {
    // Error and plain statuses draw a full bar. For progress, 1.5 draws as 1, and -0.2 and NaN
    // both draw as 0.
    if (kind != StatusKind::Progress)
        return 1.0f;
    // Written so that NaN also draws as an empty bar.
    if (!(fraction > 0.0f))
        return 0.0f;
    return fraction < 1.0f ? fraction : 1.0f;
}

LauncherWindow::LauncherWindow(Sender<GuiCommand> commands, Receiver<WorkerEvent> events,
                               std::string version_text, Console console)
    : commands_(std::move(commands)), events_(std::move(events)), console_(std::move(console)),
      version_text_(std::move(version_text)) {}

LauncherWindow::~LauncherWindow() {
    send_command(GuiCommand::Exit);
}

void LauncherWindow::drain_events() {
    // A closed channel (the worker has ended) reads as empty: the last state stays on screen.
    while (auto event = events_.try_receive())
        apply(*event);
}

void LauncherWindow::apply(const WorkerEvent& event) {
    struct Apply {
        LauncherWindow& window;
        void operator()(const WorkerEvent::Error& e) const {
            window.status_ = {StatusKind::Error, e.text};
        }
        void operator()(const WorkerEvent::Progress& p) const {
            window.status_ = {StatusKind::Progress, p.text, p.fraction};
        }
        void operator()(const WorkerEvent::Status& s) const {
            window.status_ = {StatusKind::Plain, s.text};
        }
        void operator()(const WorkerEvent::State& s) const {
            // The three checks are independent: Ready also fills the bar with ready_status, and
            // when button_for gives no button for the state, the previous caption stays.
            if (s.state == WorkerState::Ready)
                window.status_ = {StatusKind::Progress, std::string(ready_status), 1.0f};
            if (s.state == WorkerState::CloseWindow)
                window.request_close();
            if (auto button = button_for(s.state))
                window.action_button_ = *button;
        }
    };
    std::visit(Apply{*this}, event.value);
}

void LauncherWindow::press_action_button() {
    if (auto command = command_of(action_button_))
        send_command(*command);
}

void LauncherWindow::send_command(GuiCommand command) {
    // A failed send is only logged; the caller is not told and nothing retries.
    if (!commands_.send(command))
        console_.error_line("Could not send message from GUI to PatchWorker: " +
                            std::string(sending_on_closed_channel));
}

} // namespace qel
