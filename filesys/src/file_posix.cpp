// The POSIX half of the file-system layer: every system call it makes.

#include "qel/filesys/file.hpp"
#include "qel/filesys/operations.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qel::filesys {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The handle is an intptr_t holding the descriptor, narrowed back to int.
int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Read needs an existing file and cannot write. ReadWrite needs an existing file. Append creates
// one if missing. CreateOrTruncate empties it. Both CreateNew modes fail with file_exists through
// O_EXCL when the name is taken.
int open_flags(OpenMode mode) {
    // Every write goes to the end (O_APPEND), as on Windows; no descriptor reaches a child.
    constexpr int writing = O_RDWR | O_APPEND | O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read:
        return O_RDONLY | O_CLOEXEC;
    case OpenMode::ReadWrite:
        return writing;
    case OpenMode::Append:
        return writing | O_CREAT;
    case OpenMode::CreateOrTruncate:
        return writing | O_CREAT | O_TRUNC;
    case OpenMode::CreateNew:
    case OpenMode::CreateNewDeletedOnClose:
        return writing | O_CREAT | O_EXCL;
    }
    // Reached only for a value outside the enumerators.
    return O_RDONLY | O_CLOEXEC;
}

} // namespace

std::expected<File, std::error_code> File::open(const std::filesystem::path& path, OpenMode mode,
                                                Access access) {
    // OwnerOnly gives 0600, reading and writing for the owner alone. The mode counts only when the
    // file is created, and the umask can narrow it further.
    const mode_t permissions = access == Access::OwnerOnly ? 0600 : 0666;
    int fd = -1;
    do
        fd = ::open(path.c_str(), open_flags(mode), permissions);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(last_error());
    // Wrapped at once so that every failing return below still closes the descriptor.
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(last_error());
    // Reading a directory would fail later, with a less telling text.
    if (S_ISDIR(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // On POSIX an unlinked open file stays readable and writable through its descriptor, and its
    // data go when the last descriptor closes.
    if (mode == OpenMode::CreateNewDeletedOnClose)
        (void)::unlink(path.c_str()); // the file now lives only as long as its descriptor
    return file;
}

std::expected<void, std::error_code> File::close() {
    if (handle_ == no_handle)
        return {};
    // Not retried on EINTR: the descriptor is released whatever close reports.
    const int result = ::close(descriptor(std::exchange(handle_, no_handle)));
    // After EINTR the descriptor is already released, so the call counts as success.
    if (result != 0 && errno != EINTR)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> File::write(std::span<const std::uint8_t> bytes) {
    // write may take fewer bytes than asked, and the rest is sent again. For example, 10 bytes
    // with 4 taken leaves 6 for the next pass. O_APPEND puts each piece at the current end.
    while (!bytes.empty()) {
        const auto n = ::write(descriptor(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// pread leaves the file offset alone. One call may return fewer bytes than the buffer holds even
// before the end, so callers loop. 0 means end of file, or an empty buffer.
std::expected<std::size_t, std::error_code> File::read_at(std::uint64_t offset,
                                                          std::span<std::uint8_t> buffer) const {
    for (;;) {
        const auto n =
            ::pread(descriptor(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
}

// Taken from the open descriptor, so it stays right for a CreateNewDeletedOnClose file whose name
// is gone.
std::expected<std::uint64_t, std::error_code> File::size() const {
    struct stat info {};
    if (::fstat(descriptor(handle_), &info) != 0)
        return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

// ftruncate can also lengthen the file with zero bytes. Later writes still go to the new end
// through O_APPEND.
std::expected<void, std::error_code> File::truncate(std::uint64_t size) {
    while (::ftruncate(descriptor(handle_), static_cast<off_t>(size)) != 0)
        if (errno != EINTR)
            return std::unexpected(last_error());
    return {};
}

// Covers this file's data only. Its name in the directory needs sync_directory.
std::expected<void, std::error_code> File::sync() {
    while (::fsync(descriptor(handle_)) != 0)
        if (errno != EINTR)
            return std::unexpected(last_error());
    return {};
}

// Locks the descriptor as try_flock does: false while another open file description holds it.
std::expected<bool, std::error_code> File::try_lock() {
    while (::flock(descriptor(handle_), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
    return true;
}

std::expected<std::vector<DirectoryEntry>, std::error_code>
list_directory(const std::filesystem::path& directory) {
    std::vector<DirectoryEntry> entries;
    std::error_code error;
    // The error_code form of the iterator: a failure while opening or advancing ends the loop
    // through `error` instead of throwing.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        // An entry whose type cannot be read is kept with regular_file false, and that error is
        // not passed on.
        std::error_code type_error;
        entries.push_back({it->path().filename(), it->is_regular_file(type_error)});
    }
    if (error)
        return std::unexpected(error);
    return entries;
}

std::expected<void, std::error_code> rename_over(const std::filesystem::path& from,
                                                 const std::filesystem::path& to,
                                                 InUsePatience /*nothing holds a name here*/) {
    // POSIX rename replaces an existing target in one step. Patience is not used because an open
    // handle elsewhere does not block it.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& directory) {
    // An empty path stands for the current directory.
    const auto name = directory.empty() ? std::filesystem::path(".") : directory;
    int fd = -1;
    do
        fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(last_error());
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    // errno is captured before close, which could overwrite it.
    const auto error = last_error();
    ::close(fd);
    if (result != 0)
        return std::unexpected(error);
    return {};
}

// 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. chmod's
// result is not checked.
void copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    if (::stat(from.c_str(), &info) == 0)
        (void)::chmod(to.c_str(), info.st_mode & 07777);
}

std::expected<bool, std::error_code> readable_by_others(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(last_error());
    // For example, mode 0644 has group and other read set, giving true, while 0600 gives false.
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// On POSIX the codes are generic_category errno values, whose message is the system's text.
std::string error_text(const std::error_code& error) {
    return error.message();
}

} // namespace qel::filesys
