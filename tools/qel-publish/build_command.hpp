#pragma once
// `qel-publish build`: publishes a game directory as the patch server's tree.

#include "command.hpp"
#include "server_layout.hpp"

#include <string_view>

namespace qel::publish {

int run_build(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

inline constexpr Command build_command{
    "build",
    "  qel-publish build --game DIR --base DIR --out DIR [--platform all|windows-x86]\n"
    "                    [--maintenance] [--sign KEY_FILE [--release N [--force-release]]]\n"
    "      Writes the patch server's tree below OUT/qelpatch/vasta10/: meta/status.json\n"
    "      (Online, or Maintenance with --maintenance), meta/patchlist.json describing the game\n"
    "      directory (each X.hed/X.dat pair as an archive of its members), base/vasta10.zip made\n"
    "      from the base game directory, and patch/<platform>/ with the files and members.\n"
    "      Output is deterministic; names the launcher would refuse are refused. The new tree\n"
    "      replaces the old one only once it is complete. Serve OUT with any static HTTPS "
    "server.\n"
    "      --sign KEY_FILE also writes meta/release.txt (release number, size and SHA-256 of\n"
    "      the patch list and the base game archive) and its signature meta/release.sig with\n"
    "      the private key from qel-publish keygen. N must grow with every release (default:\n"
    "      the time in seconds); a number not above the one published in OUT is refused, and\n"
    "      so is one above 2^53, or more than a year past the publish time unless\n"
    "      --force-release is given.\n",
    run_build,
};

// The usage text spells the server's layout: it must name what server_layout.hpp names.
constexpr bool mentions_the_layout(std::string_view text) {
    using namespace layout;
    for (auto name : {server_root, meta_dir, status_file, patch_list_file, base_dir, base_game_zip,
                      patch_dir, platform_all, platform_windows})
        if (text.find(name) == std::string_view::npos)
            return false;
    return true;
}
static_assert(mentions_the_layout(build_command.usage));

} // namespace qel::publish
