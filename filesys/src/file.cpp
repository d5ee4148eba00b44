// What an open file does alike on every system; the system calls are in file_posix.cpp and
// file_win32.cpp.

#include "qel/filesys/file.hpp"

#include "qel/filesys/operations.hpp"

#include <utility>

namespace qel::filesys {
namespace {

// A category of its own lets is_in_use_error recognise this error by category alone, whatever its
// value, so it can never be mistaken for a system code.
class InUseCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "qel.filesys.in_use"; }
    std::string message(int) const override { return "The file is in use by another program"; }
};

const InUseCategory in_use_category;

} // namespace

// Only the category is ever compared, so the value 1 is just a non-zero placeholder.
std::error_code in_use_error() {
    return {1, in_use_category};
}

bool is_in_use_error(const std::error_code& error) {
    return error.category() == in_use_category;
}

// The moved-from File is left with no_handle, so its destructor's close returns at once without
// touching the handle.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}

File& File::operator=(File&& other) noexcept {
    // The self check matters: without it a self-move would close the handle and then keep it.
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
}

File::~File() {
    (void)close();
}

std::expected<void, std::error_code> truncate_file(const std::filesystem::path& path,
                                                   std::uint64_t size) {
    // ReadWrite opens only an existing file, so a missing path fails here instead of being
    // created.
    auto file = File::open(path, OpenMode::ReadWrite);
    if (!file)
        return std::unexpected(file.error());
    if (auto cut = file->truncate(size); !cut)
        return cut;
    // Closed explicitly so that the caller sees a close error, which the destructor would drop.
    return file->close();
}

std::expected<void, std::error_code> sync_file(const std::filesystem::path& path) {
    // Opened for writing: Windows flushes only a handle that may write.
    auto file = File::open(path, OpenMode::ReadWrite);
    if (!file)
        return std::unexpected(file.error());
    if (auto synced = file->sync(); !synced)
        return synced;
    return file->close();
}

} // namespace qel::filesys
