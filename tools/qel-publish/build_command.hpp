#pragma once
// `qel-publish build`: publishes a game directory as the patch server's tree.

#include "command.hpp"
#include "progress.hpp"
#include "server_layout.hpp"

#include <istream>
#include <string_view>

namespace qel::publish {

int run_build(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

struct BuildHooks {
    // Asked at every file, member and ZIP entry whether a signal (Ctrl-C) asks the build to
    // stop: it then removes its new tree and returns 128 plus the signal's number.
    Progress::StopSignal stop;
    // Where `--sign -` reads the key (standard input when null).
    std::istream* key_input = nullptr;
};

// The same with the signal check and the key input given.
int run_build(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              const BuildHooks& hooks);

inline constexpr Command build_command{
    "build",
    "  qel-publish build --game DIR --base DIR --out DIR [--platform all|windows-x86]\n"
    "                    [--game-windows-x86 DIR] [--maintenance]\n"
    "                    [--sign KEY_FILE|- [--release N [--force-release]]] [--changed-list FILE]\n"
    "                    [--quiet]\n"
    "      Writes the patch server's tree below OUT/qelpatch/vasta10/: meta/status.json\n"
    "      (Online, or Maintenance with --maintenance), meta/patchlist.json describing the game\n"
    "      directory (each X.hed/X.dat pair as an archive of its members), base/vasta10.zip made\n"
    "      from the base game directory, and patch/<platform>/ with the files and members.\n"
    "      Output is deterministic. Refused before anything is written: names the launcher\n"
    "      would refuse, names that differ only in letter case, links that leave their tree,\n"
    "      dangle or loop (a link inside the tree is published as what it names), anything but\n"
    "      files and directories, qel.ini in the game directory (it belongs in the base game),\n"
    "      files that begin with a PEM private key, OUT inside GAME or BASE or either inside\n"
    "      OUT. The new tree replaces the old one only once it is complete; Ctrl-C removes it,\n"
    "      and what a killed build left in OUT is removed by the next. Serve OUT with any\n"
    "      static HTTPS server.\n"
    "      --sign KEY_FILE also writes meta/release.txt (release number, size and SHA-256 of\n"
    "      the patch list and the base game archive) and its signature meta/release.sig with\n"
    "      the private key from qel-publish keygen (readable by its owner only, outside GAME,\n"
    "      BASE and OUT; - reads it from standard input). N must grow with every release\n"
    "      (default: the time in seconds, or the published number + 1 when that is larger); a\n"
    "      number not above the one published in OUT is refused, and so is one above 2^53, or\n"
    "      more than a year past the publish time unless --force-release is given.\n"
    "      --game-windows-x86 DIR publishes DIR as the windows-x86 tree beside the all tree\n"
    "      (--game): a file or archive member it has is left out of the all list, so the\n"
    "      launcher, which lays all and then windows-x86 over one installation, fetches it once.\n"
    "      --changed-list FILE writes the URL paths below qelpatch/vasta10/ whose bytes\n"
    "      changed against the tree published before (new, removed or different), one a line,\n"
    "      meta/ paths last: what to purge from a cache, in that order.\n"
    "      Ends with one summary line (files, archive members, bytes, time); --quiet leaves\n"
    "      only errors. Options take their value as --opt VALUE or --opt=VALUE.\n",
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
