/*
 * Writes the base game tree into a deflated ZIP through libzip. collect flattens the tree into
 * names with each directory before its contents. The sort orders them by name with the game
 * executable last, and the loop adds each one with a Unix mode and a fixed time. The stop signal
 * is checked before each entry and, through cancel_on_stop, during zip_close, where libzip reads
 * and compresses the files.
 */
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

namespace {

struct ZipEntry {
    std::string name; // "/"-separated, directories end with "/"
    fs::path source;
};

// Depth first: data/ is pushed, then data/a.bin, with the prefix growing by each directory's name.
void collect(const SourceNode& dir, const std::string& prefix, std::vector<ZipEntry>& entries) {
    for (const auto& node : dir.children) {
        if (node.directory) {
            entries.push_back({prefix + node.name + "/", node.source});
            collect(node, prefix + node.name + "/", entries);
        } else {
            entries.push_back({prefix + node.name, node.source});
        }
    }
}

// libzip asks this before each piece of work in its close: a stop request ends the packing.
int cancel_on_stop(zip_t*, void* progress) {
    return static_cast<Progress*>(progress)->stop_signal() != 0 ? 1 : 0;
}

} // namespace

Result<void> write_base_zip(const SourceNode& base, const fs::path& zip_path, Progress& progress) {
    std::vector<ZipEntry> entries;
    collect(base, "", entries);
    std::error_code ec;
    // When exactly one side is the executable, the other sorts first; otherwise plain name order
    // applies, in which data/ still precedes data/a.bin.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        bool a_last = a.name == layout::game_executable;
        bool b_last = b.name == layout::game_executable;
        return a_last != b_last ? b_last : a.name < b.name;
    });

    fs::create_directories(zip_path.parent_path(), ec);
    if (ec)
        return fail("cannot create " + quoted(zip_path.parent_path()) + ": " + ec.message());
    int error = 0;
    // Any return before zip_close discards the archive through zip_discard without writing it.
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
        zip_open(utf8_of(zip_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error), zip_discard);
    if (!zip) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        std::string text = "cannot create " + quoted(zip_path) + ": " + zip_error_strerror(&reason);
        zip_error_fini(&reason);
        return fail(std::move(text));
    }
    zip_register_cancel_callback_with_state(zip.get(), cancel_on_stop, nullptr, &progress);
    constexpr time_t fixed_time = 1577836800; // 2020-01-01
    for (const auto& [name, path] : entries) {
        if (int signal = progress.stop_signal())
            return interrupted(signal);
        zip_int64_t index;
        if (name.ends_with('/')) {
            index = zip_dir_add(zip.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            progress.tick(name);
            zip_source_t* source = zip_source_file(zip.get(), utf8_of(path).c_str(), 0, -1);
            if (!source)
                return fail("cannot read " + quoted(path) + ": " + zip_strerror(zip.get()));
            index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // A source that zip_file_add refused still belongs to the caller and is freed here; an
            // accepted one belongs to the archive.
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
        auto status = fs::status(path, ec);
        if (ec)
            return fail("cannot read " + quoted(path) + ": " + ec.message());
        // The permission bits get the Unix file-type bits for a directory or a regular file, and
        // the mode goes into the upper 16 bits: 0755 on a file becomes 0100755 shifted left by 16.
        auto mode = static_cast<zip_uint32_t>(status.permissions()) |
                    (name.ends_with('/') ? 0040000u : 0100000u);
        zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, mode << 16);
        zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(index), fixed_time, 0);
    }
    if (zip_close(zip.get()) != 0) {
        // A close that fails while a stop is pending was ended by cancel_on_stop, so the
        // interruption is reported.
        if (int signal = progress.stop_signal())
            return interrupted(signal);
        return fail("cannot write " + quoted(zip_path) + ": " + zip_strerror(zip.get()));
    }
    // zip_close freed the archive on success, so the pointer must not discard it again.
    zip.release();
    return {};
}

} // namespace qel::publish
