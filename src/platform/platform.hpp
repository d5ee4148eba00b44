#pragma once
// Everything the launcher needs from the operating system but files (those are qel_filesys,
// filesys/). Only the files below src/platform/ and filesys/src/ include operating-system
// headers; a POSIX and a Win32 implementation provide this interface.

#include "platform/system_proxy.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::platform {

// Makes the system load libraries that are named without a path only from its own directory
// (System32) on Windows, never from the executable's folder or the current directory, where
// anyone may have dropped a DLL of that name. Nothing to do on POSIX. Called first in main.
void restrict_library_search();

// Whether the two paths name one existing file, however each is spelled (letter case, "..",
// short names, links): same device and inode on POSIX, same volume and file index on Windows.
// False when either cannot be opened.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Full path of the running executable, as the system reports it for this process.
std::expected<std::filesystem::path, std::error_code> current_executable_path();

// Starts `program` with `arguments` (not including the program itself) as an independent
// process: standard streams and environment inherited, not waited for, no handle kept.
// On Windows the command line is quoted by the usual rules.
std::expected<void, std::error_code> start_detached_process(const std::filesystem::path& program,
                                                            std::span<const std::string> arguments);

std::expected<void, std::error_code> set_current_directory(const std::filesystem::path& directory);

// Asks the system to open `address` with its default handler and returns at once.
// Whether that worked is not reported: callers ignore it.
void open_in_browser(std::string_view address);

void sleep_for(std::chrono::milliseconds duration);

// The user's own directory for caches, which anything may delete: %LOCALAPPDATA% on Windows,
// $XDG_CACHE_HOME or else ~/.cache elsewhere. None when the setting is missing or not absolute.
std::optional<std::filesystem::path> user_cache_directory();

// The user's own directory for state worth keeping a while, such as logs: %LOCALAPPDATA% on
// Windows, $XDG_STATE_HOME or else ~/.local/state elsewhere. None when the setting is missing or
// not absolute.
std::optional<std::filesystem::path> user_state_directory();

// The operating system's name, version and processor, for a support log's header:
// "Windows 10.0.19045" or "Linux 6.1.0-18-amd64 x86_64".
std::string operating_system_text();

// Makes standard output carry bytes unchanged: on Windows it translates LF to CR LF otherwise.
void use_binary_standard_output();

// The proxies of the user's system settings: on Windows the current user's Internet Settings
// (used only while ProxyEnable is set, ProxyServer parsed by parse_proxy_server_setting); on
// POSIX none, since proxies there come only from the environment. Unreadable settings: none.
ProxySettings system_proxies();

} // namespace qel::platform
