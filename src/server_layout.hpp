#pragma once
// Where things are on the patch server and in the installation: the one place that spells the
// server's paths and the game's file names. The launcher, qel-publish and the scripts (through
// scripts/demo_lib/server_layout.py, which reads this file) all take them from here.

#include <array>
#include <string_view>

namespace qel::layout {

// The server tree, below https://<patch host>/.
inline constexpr std::string_view server_root = "qelpatch/vasta10/";
inline constexpr std::string_view base_dir = "base/";
inline constexpr std::string_view base_game_zip = "vasta10.zip";
inline constexpr std::string_view meta_dir = "meta/";
inline constexpr std::string_view patch_list_file = "patchlist.json";
inline constexpr std::string_view status_file = "status.json";
inline constexpr std::string_view patch_dir = "patch/";

// The platform directories of the patch list, checked in this order.
inline constexpr std::string_view platform_all = "all";
inline constexpr std::string_view platform_windows = "windows-x86";
inline constexpr std::array<std::string_view, 2> platforms{platform_all, platform_windows};

// An archive X (the pair X.hed / X.dat) publishes its members below X.archive/.
inline constexpr std::string_view archive_dir_suffix = ".archive/";

// The installation.
inline constexpr std::string_view game_executable = "qel.exe";
inline constexpr std::string_view game_launch_argument = "/launch";
inline constexpr std::string_view game_ini = "qel.ini";
// A new launcher L is stored as L.vqelupdate beside the running one.
inline constexpr std::string_view update_extension = "vqelupdate";

} // namespace qel::layout
