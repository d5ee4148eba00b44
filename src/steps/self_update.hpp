#pragma once
// The launcher replacing its own executable: a new launcher is stored beside the running one
// under the update extension, started, copies itself over the real launcher and starts it.

#include "messages/console.hpp"
#include "messages/messages.hpp"
#include "steps/listed_content.hpp"
#include "steps/pause.hpp"
#include "steps/step_context.hpp"
#include "url.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qel {

// L.exe gives L.exe.vqelupdate in the same directory. The error is the failure's text.
std::expected<std::filesystem::path, std::string>
temp_launcher_path(const std::filesystem::path& launcher_path);

enum class SelfUpdateOutcome { Continue, Exit };

// In an update launcher: copy itself over its target, start the target, and say Exit. In any
// other launcher: remove a leftover temporary launcher and say Continue. A leftover beside a
// launcher with an extension that cannot be removed is kept, with a line on `console`.
std::expected<SelfUpdateOutcome, WorkerError>
self_update_check(const std::filesystem::path& launcher_path, const Pause& pause = real_pause,
                  const Console& console = Console{});

// The file check found the running launcher different from the list: the listed one is fetched,
// verified and stored as `target` (the temporary launcher path), startable like the running one.
// Returns its path; the error is the failure's text.
std::expected<std::filesystem::path, std::string>
stage_new_launcher(const StepContext& context, const Url& url, const ListedContent& listed,
                   const std::filesystem::path& target);

// Starts the stored temporary launcher with no arguments, not waited for.
std::expected<void, std::error_code> start_new_launcher(const std::filesystem::path& new_launcher);

} // namespace qel
