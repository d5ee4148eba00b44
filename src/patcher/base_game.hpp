#pragma once
// A fresh installation holds only the launcher: the game comes as one ZIP archive, downloaded
// into a self-deleting temporary file and unpacked into the installation directory.

#include "messages.hpp"
#include "patch_worker.hpp"
#include "platform/platform.hpp"

#include <expected>

namespace qel {

inline constexpr std::string_view game_executable_name = "qel.exe";

// Does nothing beyond its first event when qel.exe is there.
std::expected<void, WorkerError> install_base_game(PatchWorker& worker);

// The unpacking half: every entry of the archive in `zip_file` into the installation directory,
// with one progress event per entry. The error is the cause of "Failed while unpacking base game".
std::expected<void, std::string> unpack_base_game(PatchWorker& worker,
                                                  const platform::TempFile& zip_file);

} // namespace qel
