/*
 * Implements the platform interface with POSIX calls. Processes are started with posix_spawn in
 * their own process group with only the standard streams. The executable comes from /proc/self/exe
 * and file identity from device and inode. User directories come from the XDG variables, with HOME
 * as fallback. Library search, binary output and system proxies need no work here.
 */
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The process environment, handed unchanged to each spawned child.
extern char** environ;

namespace qel::platform {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Builds a null-terminated argv pointing into the owned strings, which stay alive until the spawn
// returns. search_path selects posix_spawnp so a bare name is looked up in PATH; quiet sends the
// child's output and errors to /dev/null.
std::expected<void, std::error_code> spawn(const char* program, std::vector<std::string> argv,
                                           bool search_path, bool quiet) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the standard streams and nothing else: our own files are opened close-on-
    // exec, but a library's descriptor (a kept-alive connection's socket, say) may not be.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so a signal meant for the launcher does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child the leader of a new group named by its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = 0;
    int rc = search_path ? posix_spawnp(&pid, program, &actions, &attributes, args.data(), environ)
                         : posix_spawn(&pid, program, &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so rc is used rather than
    // last_error.
    if (rc != 0)
        return std::unexpected(std::error_code(rc, std::generic_category()));
    return {};
}

} // namespace

void restrict_library_search() {}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    // stat follows links, so a symlink and its target compare equal; if either stat fails, the
    // answer is false.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::error_code ec;
    // Reads the link the kernel keeps under /proc for the running executable; without it, the
    // read_symlink error is returned.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(ec);
    return path;
}

std::expected<void, std::error_code>
start_detached_process(const std::filesystem::path& program,
                       std::span<const std::string> arguments) {
    // argv[0] is the program path itself, followed by the caller's arguments.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(program.c_str(), std::move(argv), false, false);
}

std::expected<void, std::error_code> set_current_directory(const std::filesystem::path& directory) {
    if (::chdir(directory.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

// The result is discarded, and with quiet set the helper's output is silenced too.
void open_in_browser(std::string_view address) {
    (void)spawn("xdg-open", {"xdg-open", std::string(address)}, true, true);
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

ProxySettings system_proxies() {
    return {};
}

void use_binary_standard_output() {}

namespace {
// The XDG rule: a relative setting is invalid and ignored.
std::optional<std::filesystem::path> absolute(const char* value) {
    // Null and empty both count as unset.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> xdg_directory(const char* variable,
                                                   const std::filesystem::path& below_home) {
    // E.g. XDG_CACHE_HOME=relative/dir is ignored, and with HOME=/home/u the cache directory
    // becomes /home/u/.cache.
    if (auto xdg = absolute(std::getenv(variable)))
        return xdg;
    if (auto home = absolute(std::getenv("HOME")))
        return *home / below_home;
    return std::nullopt;
}
} // namespace

std::optional<std::filesystem::path> user_cache_directory() {
    return xdg_directory("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> user_state_directory() {
    return xdg_directory("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::string operating_system_text() {
    struct utsname name {};
    // A uname failure gives the text "unknown" instead of an error.
    if (::uname(&name) != 0)
        return "unknown";
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

} // namespace qel::platform
