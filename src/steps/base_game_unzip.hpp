#pragma once
// Unzipping the base game: every entry of the downloaded archive into the installation
// directory, with one progress event per entry.

#include "steps/step_context.hpp"

#include <expected>
#include <qel/filesys/file.hpp>
#include <string>

namespace qel {

// Why unpacking failed: the cause of "Failed while unpacking base game", and whether the
// archive itself is at fault (a damaged or hostile archive, to be downloaded again) or the
// installation (no space, no access, a file in use, a directory in an entry's place: the same
// archive can be unpacked again once that is mended).
struct UnpackFailure {
    enum class Source { Archive, Installation };
    Source source;
    std::string text;
};

// The game's executable takes its name after every other entry is in place, whatever the
// archive's order: an interrupted or failed unpacking never leaves a game that counts as
// installed.
std::expected<void, UnpackFailure> unpack_base_game(const StepContext& context,
                                                    const filesys::File& zip_file);

} // namespace qel
