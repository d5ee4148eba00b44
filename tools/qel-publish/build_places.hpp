#pragma once
// Where `qel-publish build` reads and writes, checked before anything is read or written: the
// trees it publishes, the output directory the web server serves, and the signing key must not
// lie inside one another.

#include "failure.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace qel::publish {

struct SourcePlace {
    std::string description; // "the game directory"
    std::filesystem::path path;
};

// Each source must be a directory; the output directory must not lie inside a source, nor a
// source inside it; the signing key file must lie in none of them.
Result<void> check_places(std::span<const SourcePlace> sources, const std::filesystem::path& out,
                          const std::optional<std::filesystem::path>& signing_key);

// Removes the staging trees (".qel-<16 hex>.publish") and old trees set aside
// (".qel-<16 hex>.publish-old") that a build ended by a signal or a crash left in `out`, and says
// so on `log`.
Result<void> remove_leftover_trees(const std::filesystem::path& out, std::ostream& log);

} // namespace qel::publish
