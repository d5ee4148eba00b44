#pragma once
// The patch server's tree below qel-publish's output directory, as src/server_layout.hpp
// spells it.

#include "files/utf8_path.hpp"
#include "server_layout.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::publish {

struct ServerTree {
    explicit ServerTree(const std::filesystem::path& out)
        : top(out / layout::server_root.substr(0, layout::server_root.find('/'))),
          root(join_relative_utf8(out, layout::server_root)) {}

    std::filesystem::path base_game_zip() const {
        return join_relative_utf8(join_relative_utf8(root, layout::base_dir),
                                  layout::base_game_zip);
    }
    std::filesystem::path meta(std::string_view file) const {
        return join_relative_utf8(join_relative_utf8(root, layout::meta_dir), file);
    }
    std::filesystem::path patch() const { return join_relative_utf8(root, layout::patch_dir); }

    std::filesystem::path top;  // the first directory of the tree: it replaces the old one whole
    std::filesystem::path root; // where the launcher's URLs start
};

// The directory that publishes the members of the archive `name` (the pair name.hed/name.dat).
inline std::string archive_directory(std::string_view name) {
    auto suffix = layout::archive_dir_suffix;
    if (suffix.ends_with('/'))
        suffix.remove_suffix(1);
    return std::string(name) + std::string(suffix);
}

} // namespace qel::publish
