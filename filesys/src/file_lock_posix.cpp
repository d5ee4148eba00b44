// The POSIX half of the lock file: flock on the file and on its directory.

#include "qel/filesys/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qel::filesys {
namespace {

// errno is read at once, before another call can change it.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// A descriptor closed with its owner.
struct Descriptor {
    // -1 marks no descriptor. release() hands the descriptor on, so that the destructor then
    // leaves it open.
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Retried only when a signal interrupts the call. O_CLOEXEC keeps started programs from inheriting
// the descriptor. 0666 counts only when O_CREAT makes the file.
std::expected<Descriptor, std::error_code> open_retrying(const char* path, int flags) {
    int fd = -1;
    do
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(last_error());
    return std::expected<Descriptor, std::error_code>(std::in_place, fd);
}

// True when taken, false while another holds it.
std::expected<bool, std::error_code> try_flock(int fd) {
    // LOCK_NB returns false on EWOULDBLOCK instead of waiting. An interrupted call is tried again.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
    return true;
}

// Whether `path` names the open file `fd` still (not renamed away, not replaced).
std::expected<bool, std::error_code> is_at(int fd, const char* path) {
    // The lock is real only while the name still leads to the locked inode. A different
    // device/inode pair or a missing name means another process renamed or replaced the file after
    // it was opened here.
    struct stat open_file {};
    if (::fstat(fd, &open_file) != 0)
        return std::unexpected(last_error());
    struct stat named {};
    if (::stat(path, &named) != 0) {
        if (errno == ENOENT)
            return false;
        return std::unexpected(last_error());
    }
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// A name swapped under us again and again is someone's doing, not a race.
constexpr int attempts = 16;

} // namespace

std::expected<std::optional<FileLock>, std::error_code>
FileLock::try_take(const std::filesystem::path& path) {
    // Each attempt opens or creates the file, locks it, then checks the name. If the file was
    // swapped between open and lock, the lock sits on a file no other launcher will open, so the
    // attempt is repeated.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto file = open_retrying(path.c_str(), O_RDWR | O_APPEND | O_CREAT);
        if (!file)
            return std::unexpected(file.error());
        auto taken = try_flock(file->fd);
        if (!taken)
            return std::unexpected(taken.error());
        // Someone else holds the lock: the Descriptor closes our file on return.
        if (!*taken)
            return std::nullopt;
        auto still_there = is_at(file->fd, path.c_str());
        if (!still_there)
            return std::unexpected(still_there.error());
        if (!*still_there)
            continue;
        // A bare file name has an empty parent, and "." stands for the current directory then.
        const auto parent = path.parent_path();
        auto directory =
            open_retrying(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
        if (!directory)
            return std::unexpected(directory.error());
        // Both the file and its directory must be locked. If another holds the directory,
        // returning drops the file's lock too, since closing its descriptor releases the flock.
        auto directory_taken = try_flock(directory->fd);
        if (!directory_taken)
            return std::unexpected(directory_taken.error());
        if (!*directory_taken)
            return std::nullopt;
        // Both descriptors pass to the FileLock, and the Descriptors are left with -1 so they
        // close nothing.
        return FileLock(file->release(), directory->release());
    }
    // All 16 attempts found the name swapped, so this is reported as try again.
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Closing a descriptor releases its flock. The exchange leaves no_handle behind, so a second
// release closes nothing.
void FileLock::release() noexcept {
    for (auto* handle : {&file_, &directory_})
        if (*handle != no_handle)
            ::close(static_cast<int>(std::exchange(*handle, no_handle)));
}

FileLock::FileLock(FileLock&& other) noexcept
    : file_(std::exchange(other.file_, no_handle)),
      directory_(std::exchange(other.directory_, no_handle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held here is let go before taking over the other's.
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
