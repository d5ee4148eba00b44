#pragma once
// A fresh installation holds only the launcher: when the game's executable is missing, the game
// comes as one ZIP archive, downloaded into a partial file of ours in the installation directory
// (continued by the next run when the transfer breaks), unzipped into the installation
// directory, and removed; kept whole for the next run when the installation, not the archive,
// stopped the unpacking.

#include "messages/messages.hpp"
#include "signing/release_statement.hpp"
#include "steps/step_context.hpp"

#include <expected>
#include <optional>

namespace qel {

// Does nothing beyond its first event when the game's executable is there. With
// `signed_archive` (a signed release), an archive that is not exactly the signed one is
// refused while it downloads or right after, and nothing of it is unpacked.
std::expected<void, WorkerError>
install_base_game(const StepContext& context,
                  const std::optional<signing::SignedFile>& signed_archive = std::nullopt);

} // namespace qel
