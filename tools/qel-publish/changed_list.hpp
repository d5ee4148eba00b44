#pragma once
// What a cache in front of the patch server must forget after a release: the URL paths whose
// bytes changed.

#include "failure.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qel::publish {

// The paths below the server root (as a launcher requests them: "patch/all/a%20b.txt") of the
// files that differ between the live tree `live_root` (which may be missing) and the new tree
// `fresh_root`: new, removed, or with other bytes. Sorted, with the meta/ paths last, the order
// in which to purge them.
Result<std::vector<std::string>> changed_paths(const std::filesystem::path& live_root,
                                               const std::filesystem::path& fresh_root);

} // namespace qel::publish
