/*
 * Takes the installation's lock with three outcomes: held, not held because the directory cannot
 * be written, or an error.
 */
#include "steps/installation_lock.hpp"

#include "files/utf8_path.hpp"

#include <qel/filesys/operations.hpp>

namespace qel {
namespace {

// These three errors count as having no right to write, which lets the sequence go on unlocked.
bool is_not_writable(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::read_only_file_system ||
           error == std::errc::operation_not_permitted;
}

} // namespace

std::expected<InstallationLock, WorkerError>
InstallationLock::take(const std::filesystem::path& install_dir) {
    const auto path = install_dir / installation_lock_name;
    constexpr std::string_view not_locked = "Failed to lock installation";
    auto lock = filesys::FileLock::try_take(path);
    if (!lock) {
        if (is_not_writable(lock.error()))
            return InstallationLock(std::nullopt);
        return std::unexpected(
            WorkerError{std::string(not_locked), filesys::error_text(lock.error())});
    }
    // The attempt succeeded but the lock is held elsewhere.
    if (!*lock)
        return std::unexpected(WorkerError{std::string(installation_locked_message),
                                           utf8_of(path) + " is held by another launcher"});
    return InstallationLock(*std::move(lock));
}

} // namespace qel
