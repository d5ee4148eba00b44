#pragma once
// The base game archive that a fresh installation unpacks.

#include "failure.hpp"
#include "progress.hpp"
#include "source_tree.hpp"

#include <filesystem>

namespace qel::publish {

// Packs the tree `base` (read by read_source_tree) as the ZIP `zip_path`: deflated, entries
// sorted, Unix permissions recorded so the game stays executable on systems that have execute
// bits, fixed times so the output is reproducible. The game executable goes last: an
// installation interrupted before it is retried in full.
Result<void> write_base_zip(const SourceNode& base, const std::filesystem::path& zip_path,
                            Progress& progress);

} // namespace qel::publish
