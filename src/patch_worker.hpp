#pragma once
// The record the worker thread owns for its whole life, and the only ways it talks to the
// window: events out, commands in, failures through report_failure.

#include "channel.hpp"
#include "console.hpp"
#include "endpoints.hpp"
#include "messages.hpp"
#include "patcher/download/http_client.hpp"

#include <filesystem>
#include <optional>

namespace qel {

class PatchWorker {
public:
    PatchWorker(Sender<WorkerEvent> events, Receiver<GuiCommand> commands,
                std::filesystem::path launcher_path, std::filesystem::path install_dir,
                HttpClient http_client, Endpoints endpoints, Console console = {});
    PatchWorker(const PatchWorker&) = delete;
    PatchWorker& operator=(const PatchWorker&) = delete;
    // Tells the window to close before anything else is released.
    ~PatchWorker();

    // A window that is gone costs one diagnostic line per event, nothing more.
    void send_event(WorkerEvent event);
    // Sends the state, then drops every command already queued, so presses made before the
    // change (a second RETRY, a late PLAY) never start a second action.
    void set_state(WorkerState state);
    // Blocks for the next command; empty when the window's end is gone.
    std::optional<GuiCommand> wait_command();
    // The one way a failed run ends: button, message, and the cause as a diagnostic line.
    void report_failure(WorkerError error);

    std::filesystem::path install_dir;
    std::filesystem::path launcher_path;
    HttpClient http_client;
    Endpoints endpoints;
    std::optional<std::filesystem::path> new_launcher;
    Console console;

private:
    Sender<WorkerEvent> events_;
    Receiver<GuiCommand> commands_;
};

} // namespace qel
