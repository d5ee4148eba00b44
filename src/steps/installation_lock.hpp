#pragma once
// One launcher at a time writes an installation: two at once (a double click) would write the
// same archive pair together and damage it. Each patch sequence holds the system's lock on
// "qel-launcher.lock" in the installation directory from before its first write to its end; the
// system releases it with the holder, however that ends.

#include "messages/messages.hpp"
#include "server_layout.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <qel/filesys/file_lock.hpp>
#include <string_view>

namespace qel {

inline constexpr std::string_view installation_lock_name = layout::installation_lock;
inline constexpr std::string_view installation_locked_message =
    "Another launcher is updating this installation";

class InstallationLock {
public:
    // Fails with installation_locked_message while another launcher holds the lock, and with
    // "Failed to lock installation" and the system's text when the lock cannot be taken. An
    // installation where the lock file cannot be made at all (no right to write there) goes on
    // unlocked: nothing can be written there by any launcher.
    static std::expected<InstallationLock, WorkerError>
    take(const std::filesystem::path& install_dir);

private:
    explicit InstallationLock(std::optional<filesys::FileLock> lock) : lock_(std::move(lock)) {}
    std::optional<filesys::FileLock> lock_;
};

} // namespace qel
