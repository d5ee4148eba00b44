#pragma once
// Fetching and reading the patch list, with its download shown as progress. With the list's
// signed size and SHA-256 (a signed release), a list that differs is refused before it is read,
// and so is one that does not bind every file by size and SHA-256.

#include "documents/patch_list.hpp"
#include "messages/messages.hpp"
#include "signing/release_statement.hpp"
#include "steps/step_context.hpp"

#include <expected>
#include <optional>

namespace qel {

std::expected<Directory, WorkerError>
fetch_patch_list(const StepContext& context,
                 const std::optional<signing::SignedFile>& signed_list = std::nullopt);

} // namespace qel
