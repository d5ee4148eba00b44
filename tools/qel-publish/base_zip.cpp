#include "base_zip.hpp"

#include "files/utf8_path.hpp"
#include "publish_names.hpp"
#include "server_layout.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <zip.h>

namespace qel::publish {

namespace fs = std::filesystem;

Result<void> write_base_zip(const fs::path& base, const fs::path& zip_path, Progress& progress) {
    std::vector<std::pair<std::string, fs::path>> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const auto generic = it->path().lexically_relative(base).generic_u8string();
        const std::string relative(generic.begin(), generic.end());
        if (auto refused = refuse_path(relative); !refused.empty())
            return fail(quoted(it->path()) + ": " + refused);
        if (it->is_directory())
            entries.emplace_back(relative + "/", it->path());
        else if (it->is_regular_file())
            entries.emplace_back(relative, it->path());
    }
    if (ec)
        return fail("cannot list " + quoted(base) + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        bool a_last = a.first == layout::game_executable;
        bool b_last = b.first == layout::game_executable;
        return a_last != b_last ? b_last : a.first < b.first;
    });

    fs::create_directories(zip_path.parent_path(), ec);
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
        zip_open(utf8_of(zip_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error), zip_discard);
    if (!zip)
        return fail("cannot create " + quoted(zip_path));
    constexpr time_t fixed_time = 1577836800; // 2020-01-01
    for (const auto& [name, path] : entries) {
        zip_int64_t index;
        if (name.ends_with('/')) {
            index = zip_dir_add(zip.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            progress.tick(name);
            zip_source_t* source = zip_source_file(zip.get(), utf8_of(path).c_str(), 0, -1);
            if (!source)
                return fail("cannot read " + quoted(path));
            index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
            } else {
                zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index),
                                         ZIP_CM_DEFLATE, 9);
            }
        }
        if (index < 0)
            return fail("cannot add " + name +
                        " to the base game archive: " + zip_strerror(zip.get()));
        auto status = fs::status(path);
        auto mode = static_cast<zip_uint32_t>(status.permissions()) |
                    (name.ends_with('/') ? 0040000u : 0100000u);
        zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, mode << 16);
        zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(index), fixed_time, 0);
    }
    if (zip_close(zip.get()) != 0)
        return fail("cannot write " + quoted(zip_path) + ": " + zip_strerror(zip.get()));
    zip.release();
    return {};
}

} // namespace qel::publish
