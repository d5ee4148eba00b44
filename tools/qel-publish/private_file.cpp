#include "private_file.hpp"

#include "files/utf8_path.hpp"

#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <system_error>

namespace qel::publish {

std::expected<void, std::string> create_private_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
    // Created exclusively: an existing file is refused, and so is a link (never followed).
    auto file = filesys::File::open(path, filesys::OpenMode::CreateNew, filesys::Access::OwnerOnly);
    if (!file) {
        if (file.error() == std::errc::file_exists)
            return std::unexpected("\"" + utf8_of(path) + "\" exists; it is never overwritten");
        return std::unexpected("cannot create \"" + utf8_of(path) +
                               "\": " + filesys::error_text(file.error()));
    }
    // The key must be on disk before the tool says it is written.
    auto written = file->write(bytes);
    if (written)
        written = file->sync();
    if (written)
        written = file->close();
    if (!written) {
        (void)file->close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::unexpected("cannot write \"" + utf8_of(path) +
                               "\": " + filesys::error_text(written.error()));
    }
    return {};
}

} // namespace qel::publish
