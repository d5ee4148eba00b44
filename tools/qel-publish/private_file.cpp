#include "private_file.hpp"

#include "files/utf8_path.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

// The one place the tool opens a file itself: std::filesystem and iostreams cannot create a
// file exclusively with given permissions. Operating-system headers only in this block.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qel::publish {
namespace {

std::string system_text(int error) {
    return std::generic_category().message(error);
}

#ifdef _WIN32
int open_exclusive(const std::filesystem::path& path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int write_some(int fd, const std::uint8_t* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
}
int close_file(int fd) {
    return _close(fd);
}
#else
int open_exclusive(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}
int write_some(int fd, const std::uint8_t* data, std::size_t size) {
    return static_cast<int>(::write(fd, data, std::min<std::size_t>(size, 1 << 20)));
}
int close_file(int fd) {
    // The key must be on disk before the tool says it is written.
    const int synced = ::fsync(fd);
    const int closed = ::close(fd);
    return synced != 0 ? synced : closed;
}
#endif

} // namespace

std::expected<void, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
    errno = 0;
    const int fd = open_exclusive(path);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            return std::unexpected("\"" + utf8_of(path) + "\" exists; it is never overwritten");
        return std::unexpected("cannot create \"" + utf8_of(path) + "\": " + system_text(error));
    }
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && error == 0;) {
        const int n = write_some(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            error = n < 0 ? errno : EIO;
    }
    if (close_file(fd) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::unexpected("cannot write \"" + utf8_of(path) + "\": " + system_text(error));
    }
    return {};
}

} // namespace qel::publish
