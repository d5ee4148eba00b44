#pragma once
// The record the worker thread owns for its whole life, and the only ways it talks to the
// window: events out, commands in, failures through report_failure.

#include "download/http_client.hpp"
#include "endpoints.hpp"
#include "messages/channel.hpp"
#include "messages/console.hpp"
#include "messages/event_sink.hpp"
#include "messages/messages.hpp"
#include "signing/trusted_keys.hpp"
#include "steps/step_context.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qel {

class PatchWorker final : public EventSink {
public:
    PatchWorker(Sender<WorkerEvent> events, Receiver<GuiCommand> commands,
                std::filesystem::path launcher_path, std::filesystem::path install_dir,
                HttpClient http_client, Endpoints endpoints, Console console = {},
                std::optional<signing::TrustedKeys> release_keys = std::nullopt);
    PatchWorker(const PatchWorker&) = delete;
    PatchWorker& operator=(const PatchWorker&) = delete;
    // Tells the window to close before anything else is released.
    ~PatchWorker();

    // A window that is gone costs one diagnostic line per event, nothing more.
    void send_event(WorkerEvent event) override;
    // Sends the state, then drops every command already queued, so presses made before the
    // change (a second RETRY, a late PLAY) never start a second action.
    void set_state(WorkerState state);
    // Blocks for the next command; empty when the window's end is gone.
    std::optional<GuiCommand> wait_command();
    // The one way a failed run ends: button, message, and the cause as a diagnostic line.
    void report_failure(WorkerError error);

    // What the steps of a sequence are given; valid while the worker lives.
    StepContext step_context();

    std::filesystem::path install_dir;
    std::filesystem::path launcher_path;
    HttpClient http_client;
    Endpoints endpoints;
    // Stored by the file check when it has staged a new launcher; started after "Ready!".
    std::optional<std::filesystem::path> new_launcher;
    Console console;
    // The per-user cache directory for the memo of archive member digests; none (the default, and
    // what tests keep unless they give a directory of their own): nothing is remembered.
    std::optional<std::filesystem::path> digest_cache_dir;
    // The built-in release keys; none: releases are not checked and nothing is fetched for them.
    std::optional<signing::TrustedKeys> release_keys;
    // With release keys: no release older than this is accepted, even on a fresh installation
    // (0: no floor).
    std::uint64_t release_floor = 0;
    // How long replacing a file waits for another program that holds it open (Windows).
    filesys::InUsePatience in_use_patience = filesys::launcher_in_use_patience;
    // The directories whose leftover temporary files this worker has removed.
    LeftoverSweep leftovers;

private:
    Sender<WorkerEvent> events_;
    Receiver<GuiCommand> commands_;
};

} // namespace qel
