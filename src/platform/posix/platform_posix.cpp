#include "platform/platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace qel::platform {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::expected<void, std::error_code> spawn(const char* program, std::vector<std::string> argv,
                                           bool search_path, bool quiet) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so a signal meant for the launcher does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = 0;
    int rc = search_path ? posix_spawnp(&pid, program, &actions, &attributes, args.data(), environ)
                         : posix_spawn(&pid, program, &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::unexpected(std::error_code(rc, std::generic_category()));
    return {};
}

} // namespace

void restrict_library_search() {}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(ec);
    return path;
}

std::expected<void, std::error_code>
start_detached_process(const std::filesystem::path& program,
                       std::span<const std::string> arguments) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(program.c_str(), std::move(argv), false, false);
}

std::expected<void, std::error_code> set_current_directory(const std::filesystem::path& directory) {
    if (::chdir(directory.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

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

std::expected<void, std::error_code> copy_file_over(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error)
        return std::unexpected(error);
    return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        (void)::chmod(source.c_str(), existing.st_mode & 07777);
    if (::rename(source.c_str(), target.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

std::expected<TempFile, std::error_code>
TempFile::create_exclusive(const std::filesystem::path& directory, const std::string& name) {
    auto path = directory / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(last_error());
    // Removing the name now means the file is gone whatever happens to this process.
    ::unlink(path.c_str());
    return TempFile(fd, std::move(path));
}

TempFile::TempFile(TempFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

TempFile::~TempFile() {
    close();
}

void TempFile::close() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::expected<void, std::error_code> TempFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::size_t, std::error_code>
TempFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    while (true) {
        auto n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(),
                         static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
}

std::expected<std::uint64_t, std::error_code> TempFile::size() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0)
        return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace qel::platform
