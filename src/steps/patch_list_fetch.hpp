#pragma once
// Fetching and reading the patch list, with its download shown as progress.

#include "documents/patch_list.hpp"
#include "messages/messages.hpp"
#include "steps/step_context.hpp"

#include <expected>

namespace qel {

std::expected<Directory, WorkerError> fetch_patch_list(const StepContext& context);

} // namespace qel
