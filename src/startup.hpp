#pragma once
// Start-up: everything between the process entry and the window, kept apart from main so that
// tests can drive it.

#include "messages/channel.hpp"
#include "messages/messages.hpp"
#include "messages/support_log.hpp"
#include "worker/patch_worker.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view initialization_failure_prefix =
    "Could not initialize patch worker: ";

// The installation directory: the launcher's path without its last component.
std::expected<std::filesystem::path, std::string>
install_dir_of(const std::filesystem::path& launcher_path);

// The worker and the window's ends of the two channels. The worker is declared last so that it
// goes first: its farewell to the window (an update launcher that ends without one) finds the
// window's end still there, as the start-up order wants.
struct Launcher {
    Sender<GuiCommand> command_sender;
    Receiver<WorkerEvent> event_receiver;
    std::unique_ptr<PatchWorker> worker;
};

// Builds the channels, the paths, the endpoints for `patch_host`, the HTTP client and the
// trusted release keys (`release_public_key` as the build setting spells them; empty: releases
// are not checked). The error is the text that follows initialization_failure_prefix.
std::expected<Launcher, std::string> initialize_launcher(const std::filesystem::path& launcher_path,
                                                         std::string_view patch_host,
                                                         HttpClientOptions client_options = {},
                                                         Console console = {},
                                                         std::string_view release_public_key = {});

// What the header of a run's support log tells: enough for support to place the lines below it.
struct RunFacts {
    std::string version_text;
    std::string patch_host;
    std::string operating_system;
    // The installation directory, or why it is not known.
    std::expected<std::filesystem::path, std::string> install_dir;
    bool signed_releases = false;
};

// The header lines: version, patch host, operating system, installation directory, the free
// space of its volume (asked now), and whether signed releases are checked.
std::string support_log_header(const RunFacts& facts);

// `user_state_dir`/qel-launcher/logs: where the support logs live.
std::filesystem::path support_log_directory(const std::filesystem::path& user_state_dir);

// Starts this run's support log with its header below `user_state_dir`
// (platform::user_state_directory()). None without a directory, or when the log cannot be made:
// the launcher then runs without one, and nothing else changes.
std::shared_ptr<SupportLog>
start_support_log(const std::optional<std::filesystem::path>& user_state_dir, const RunFacts& facts,
                  SupportLogLimits limits = {});

// Moves the worker onto a thread of its own that runs it and then destroys it. The thread is
// never joined: the process ends when the window closes, whatever the worker is doing. When no
// thread can be started the worker is destroyed here and the error is a diagnostic line.
std::expected<void, std::string> start_worker_thread(std::unique_ptr<PatchWorker> worker);

} // namespace qel
