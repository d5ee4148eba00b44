#pragma once
// The window's state and its per-frame logic, without any drawing: what the window shows (status
// line, action button, version text) and how worker events, clicks and close requests change it.
// The window shell draws this state and reports the player's input back to it.

#include "messages/channel.hpp"
#include "messages/console.hpp"
#include "messages/messages.hpp"
#include "ui/action_button.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

enum class StatusKind : std::uint8_t { Progress, Plain, Error };

struct Status {
    StatusKind kind = StatusKind::Plain;
    std::string text;
    // Meaningful for StatusKind::Progress only; stored as received, the drawing clamps it.
    float fraction = 0.0f;

    bool operator==(const Status&) const = default;

    // How far the status bar is filled: the clamped fraction for progress, a full bar otherwise.
    float drawn_progress() const;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

inline constexpr std::string_view waiting_for_patch_server = "Waiting for patch server...";
inline constexpr std::string_view ready_status = "Ready!";

class LauncherWindow {
public:
    LauncherWindow(Sender<GuiCommand> commands, Receiver<WorkerEvent> events,
                   std::string version_text, Console console = {});
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;
    // Tells the worker the window is gone (GuiCommand::Exit) before the channels are released.
    ~LauncherWindow();

    // Takes every event the worker has queued, without waiting, and applies each in order.
    void drain_events();
    void apply(const WorkerEvent& event);

    // A click on the action button: PLAY and RETRY send their command, WAIT nothing. The
    // button keeps its caption until the worker answers, so a second click sends again.
    void press_action_button();
    // The close button, WorkerState::CloseWindow or the system: the window closes when the
    // current frame ends.
    void request_close() { close_requested_ = true; }
    bool close_requested() const { return close_requested_; }

    // A worker that is gone costs one diagnostic line; the window carries on unchanged.
    void send_command(GuiCommand command);

    const Status& status() const { return status_; }
    ActionButton action_button() const { return action_button_; }
    const std::string& version_text() const { return version_text_; }
    Rgba bottom_panel_fill() const { return bottom_panel_fill_; }

private:
    Sender<GuiCommand> commands_;
    Receiver<WorkerEvent> events_;
    Console console_;
    Status status_{StatusKind::Plain, std::string(waiting_for_patch_server)};
    std::string version_text_;
    Rgba bottom_panel_fill_{0, 0, 0, 240};
    ActionButton action_button_ = ActionButton::Wait;
    bool close_requested_ = false;
};

} // namespace qel
