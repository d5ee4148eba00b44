/*
 * Compares the live published tree with a freshly built one and lists the URL paths that a cache
 * must purge. files_below maps each tree's regular files by their relative "/"-separated path.
 * changed_paths looks up each fresh name in the live map: a name the live tree lacks counts as
 * new, and for the rest same_bytes compares the contents. Names found only in the live tree are
 * then added as removed. The list is sorted with meta/ paths last and percent-encoded.
 */
#include "changed_list.hpp"

#include "server_layout.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <system_error>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

// Regular files below `root` by their "/"-separated UTF-8 path.
Result<std::map<std::string, fs::path>> files_below(const fs::path& root) {
    std::map<std::string, fs::path> files;
    std::error_code ec;
    // A missing live tree gives an empty map, so every fresh file counts as new.
    if (!fs::exists(root, ec))
        return files;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            // Keys use "/" on every system, for example "patch/all/a b.txt", and the map keeps
            // them in sorted order.
            const auto name = it->path().lexically_relative(root).generic_u8string();
            files.emplace(std::string(name.begin(), name.end()), it->path());
        }
    }
    if (ec)
        return fail("cannot list " + quoted(root) + ": " + ec.message());
    return files;
}

Result<bool> same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Files of unequal size are reported as different without being opened.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    auto first = filesys::File::open(a, filesys::OpenMode::Read);
    if (!first)
        return fail("cannot read " + quoted(a) + ": " + filesys::error_text(first.error()));
    auto second = filesys::File::open(b, filesys::OpenMode::Read);
    if (!second)
        return fail("cannot read " + quoted(b) + ": " + filesys::error_text(second.error()));
    // Both files are compared in 1 MiB chunks at the same offset.
    std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
    for (std::uint64_t offset = 0;;) {
        auto got_x = first->read_at(offset, x);
        if (!got_x)
            return fail("cannot read " + quoted(a) + ": " + filesys::error_text(got_x.error()));
        // Only as many bytes as `a` yielded are read from `b`, so a shorter read from `b` shows up
        // below as a difference.
        auto got_y = second->read_at(offset, std::span(y).first(*got_x));
        if (!got_y)
            return fail("cannot read " + quoted(b) + ": " + filesys::error_text(got_y.error()));
        if (*got_x != *got_y || !std::equal(x.begin(), x.begin() + *got_x, y.begin()))
            return false;
        // A zero-byte read from `a` at an offset both files reached with equal chunks means they
        // match. A 1.5 MiB file reads 1 MiB, then 0.5 MiB, then 0 and returns true.
        if (*got_x == 0)
            return true;
        offset += *got_x;
    }
}

// Percent-encodes what a URL path does not carry as it is (spaces, quotes, non-ASCII bytes).
std::string url_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // Bytes up to space, DEL and above (every byte of a non-ASCII UTF-8 character) and the
        // listed characters become %XX, while "/" stays. For example "a b" becomes "a%20b" and "é"
        // (C3 A9) becomes "%C3%A9".
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"#<>?`{}%").find(static_cast<char>(c)) != std::string_view::npos) {
            // '%' itself is encoded as well, so that decoding the path gives back the original
            // name.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

Result<std::vector<std::string>> changed_paths(const fs::path& live_root,
                                               const fs::path& fresh_root) {
    auto live = files_below(live_root);
    if (!live)
        return std::unexpected(live.error());
    auto fresh = files_below(fresh_root);
    if (!fresh)
        return std::unexpected(fresh.error());
    std::vector<std::string> changed;
    for (const auto& [name, path] : *fresh) {
        const auto old = live->find(name);
        if (old == live->end()) {
            changed.push_back(name);
            continue;
        }
        auto same = same_bytes(old->second, path);
        if (!same)
            return std::unexpected(same.error());
        if (!*same)
            changed.push_back(name);
    }
    // Names found only in the live tree are appended after the fresh ones; the sort below puts
    // every name in its place.
    for (const auto& [name, path] : *live)
        if (!fresh->contains(name))
            changed.push_back(name);
    // The documents go last: purged first, a fresh list could meet files cached from before.
    std::ranges::stable_sort(changed, [](const std::string& a, const std::string& b) {
        const bool a_meta = a.starts_with(layout::meta_dir);
        const bool b_meta = b.starts_with(layout::meta_dir);
        // When exactly one of the two is a meta path, `a` goes first only if `b` is the meta one;
        // otherwise the names compare as text. "patch/x" therefore comes before "meta/y".
        return a_meta != b_meta ? b_meta : a < b;
    });
    // Encoding happens after sorting, so the order follows the raw UTF-8 names.
    for (auto& name : changed)
        name = url_path(name);
    return changed;
}

} // namespace qel::publish
