/*
 * Creates a file that must not exist yet, named `name` in `directory` and opened to be deleted on
 * close, and returns it as a TempFile with its path.
 */
#include "qel/filesys/temp_file.hpp"

namespace qel::filesys {

std::expected<TempFile, std::error_code>
TempFile::create_exclusive(const std::filesystem::path& directory, const std::string& name) {
    auto path = directory / name;
    auto file = File::open(path, OpenMode::CreateNewDeletedOnClose);
    if (!file)
        return std::unexpected(file.error());
    return TempFile(*std::move(file), std::move(path));
}

} // namespace qel::filesys
