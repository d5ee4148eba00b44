#pragma once
// Replacing the published tree as a whole, so that a web server serving it sees either the old
// tree or the new one.

#include "failure.hpp"

#include <filesystem>

namespace qel::publish {

// Puts the directory `fresh` at `live`, where an old tree may stand. The old tree is first moved
// to `aside` (a free name beside it) and removed once the new one stands; when the new one cannot
// be moved in, the old one is put back.
Result<void> swap_in_tree(const std::filesystem::path& fresh, const std::filesystem::path& live,
                          const std::filesystem::path& aside);

} // namespace qel::publish
