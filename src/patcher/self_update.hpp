#pragma once
// The launcher replacing its own executable: a new launcher is stored beside the running one
// under the update extension, started, copies itself over the real launcher and starts it.

#include "messages.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qel {

inline constexpr std::string_view update_extension = "vqelupdate";

// Blocks the calling thread; tests pass one that does not really wait.
using Pause = std::function<void(std::chrono::milliseconds)>;
void real_pause(std::chrono::milliseconds duration);

// L.exe gives L.exe.vqelupdate in the same directory. The error is the failure's text.
std::expected<std::filesystem::path, std::string>
temp_launcher_path(const std::filesystem::path& launcher_path);

enum class SelfUpdateOutcome { Continue, Exit };

// In an update launcher: copy itself over its target, start the target, and say Exit. In any
// other launcher: remove a leftover temporary launcher and say Continue.
std::expected<SelfUpdateOutcome, WorkerError>
self_update_check(const std::filesystem::path& launcher_path, const Pause& pause = real_pause);

// Starts the stored temporary launcher with no arguments, not waited for.
std::expected<void, std::error_code> start_new_launcher(const std::filesystem::path& new_launcher);

} // namespace qel
