// The Win32 half of the lock file: LockFileEx on a file opened without delete sharing.

#include "qel/filesys/file_lock.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <utility>
#include <windows.h>

namespace qel::filesys {
namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

} // namespace

std::expected<std::optional<FileLock>, std::error_code>
FileLock::try_take(const std::filesystem::path& path) {
    // Others may open it (to meet the lock), but not rename or delete it while it is open here.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Another launcher renaming or deleting it right now holds no lock we could meet.
        return std::unexpected(last_error());
    }
    FileLock lock(reinterpret_cast<Handle>(handle), no_handle);
    OVERLAPPED at{};
    // One byte is enough: every launcher locks the same one.
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return std::optional<FileLock>(std::move(lock));
    if (::GetLastError() == ERROR_LOCK_VIOLATION)
        return std::nullopt;
    return std::unexpected(last_error());
}

void FileLock::release() noexcept {
    for (auto* handle : {&file_, &directory_})
        if (*handle != no_handle)
            ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(*handle, no_handle)));
}

FileLock::FileLock(FileLock&& other) noexcept
    : file_(std::exchange(other.file_, no_handle)),
      directory_(std::exchange(other.directory_, no_handle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::exchange(other.file_, no_handle);
        directory_ = std::exchange(other.directory_, no_handle);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

} // namespace qel::filesys
