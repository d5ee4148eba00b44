#pragma once
// Where things are on the patch server and in the installation: the one place that spells the
// server's paths and the game's file names. The launcher, qel-publish and the scripts (through
// scripts/demo_lib/server_layout.py, which reads this file) all take them from here.

#include <array>
#include <cstddef>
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
// A signed release: the statement and its detached signature, beside the status document.
inline constexpr std::string_view release_statement_file = "release.txt";
inline constexpr std::string_view release_signature_file = "release.sig";

// The platform directories of the patch list, checked in this order.
inline constexpr std::string_view platform_all = "all";
inline constexpr std::string_view platform_windows = "windows-x86";
inline constexpr std::array<std::string_view, 2> platforms{platform_all, platform_windows};

// An archive X (the pair X.hed / X.dat) publishes its members below X.archive/.
inline constexpr std::string_view archive_dir_suffix = ".archive/";

// Paths below the server root, joined at compile time from the names above.
namespace detail {
template <const std::string_view&... parts> struct Joined {
    static constexpr auto chars = [] {
        std::array<char, (parts.size() + ...)> out{};
        std::size_t at = 0;
        for (std::string_view part : {parts...})
            for (char c : part)
                out[at++] = c;
        return out;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};
} // namespace detail
template <const std::string_view&... parts>
inline constexpr std::string_view joined = detail::Joined<parts...>::value;

inline constexpr std::string_view patch_list_path = joined<meta_dir, patch_list_file>;
inline constexpr std::string_view base_game_path = joined<base_dir, base_game_zip>;
inline constexpr std::string_view release_statement_path = joined<meta_dir, release_statement_file>;
inline constexpr std::string_view release_signature_path = joined<meta_dir, release_signature_file>;

// The installation.
inline constexpr std::string_view game_executable = "qel.exe";
inline constexpr std::string_view game_launch_argument = "/launch";
inline constexpr std::string_view game_ini = "qel.ini";
// A new launcher L is stored as L.vqelupdate beside the running one.
inline constexpr std::string_view update_extension = "vqelupdate";
// The launcher's own files in the installation: the lock, the record of the accepted signed
// release, and a broken base game download with what the next run needs to continue it.
inline constexpr std::string_view installation_lock = "qel-launcher.lock";
inline constexpr std::string_view release_record = "qel-launcher.release";
inline constexpr std::string_view base_game_partial = ".qel-base-game.partial";
inline constexpr std::string_view base_game_validator = ".qel-base-game.validator";

} // namespace qel::layout
