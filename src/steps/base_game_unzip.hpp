#pragma once
// Unzipping the base game: every entry of the downloaded archive into the installation
// directory, with one progress event per entry.

#include "steps/step_context.hpp"

#include <expected>
#include <qel/filesys/file.hpp>
#include <string>

namespace qel {

// The error is the cause of "Failed while unpacking base game".
std::expected<void, std::string> unpack_base_game(const StepContext& context,
                                                  const filesys::File& zip_file);

} // namespace qel
