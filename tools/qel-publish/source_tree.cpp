#include "source_tree.hpp"

#include "publish_names.hpp"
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

std::string folded(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string kind_of(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
        return "a device";
    default:
        return "of an unknown kind";
    }
}

// The first bytes of a file, enough to recognise a PEM header.
Result<std::string> file_start(const fs::path& path) {
    auto file = filesys::File::open(path, filesys::OpenMode::Read);
    if (!file)
        return fail("cannot read " + quoted(path) + ": " + filesys::error_text(file.error()));
    std::array<std::uint8_t, 96> buffer{};
    auto count = file->read_at(0, buffer);
    if (!count)
        return fail("cannot read " + quoted(path) + ": " + filesys::error_text(count.error()));
    return std::string(reinterpret_cast<const char*>(buffer.data()), *count);
}

class TreeReader {
public:
    TreeReader(fs::path top, const SourceRules& rules) : top_(std::move(top)), rules_(rules) {}

    Result<SourceNode> read() {
        std::error_code ec;
        const auto real_top = fs::canonical(top_, ec);
        if (ec)
            return fail("cannot read " + quoted(top_) + ": " + ec.message());
        real_top_ = real_top;
        SourceNode root{"", top_, top_, true, {}};
        if (auto children = directory(top_, real_top, true); !children)
            return std::unexpected(children.error());
        else
            root.children = *std::move(children);
        return root;
    }

private:
    std::string outside_text() const {
        return "outside " + std::string(rules_.description) + " " + quoted(top_);
    }

    // The entries of the directory `path`, whose resolved path is `real`.
    Result<std::vector<SourceNode>> directory(const fs::path& path, const fs::path& real,
                                              bool is_top) {
        walked_.push_back(real);
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec)
            return fail("cannot list " + quoted(path) + ": " + ec.message());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return utf8_of(a.path().filename()) < utf8_of(b.path().filename());
        });

        std::vector<SourceNode> nodes;
        std::map<std::string, fs::path> by_folded_name;
        for (const auto& entry : entries) {
            auto name = utf8_of(entry.path().filename());
            if (auto refused = refuse_name(name); !refused.empty())
                return fail(quoted(entry.path()) + ": " + refused);
            auto [other, fresh] = by_folded_name.emplace(folded(name), entry.path());
            if (!fresh)
                return fail(quoted(other->second) + " and " + quoted(entry.path()) +
                            ": names that differ only in letter case are one file on Windows");
            if (is_top && rules_.refuse_game_ini && folded(name) == layout::game_ini)
                return fail(quoted(entry.path()) + ": " + std::string(layout::game_ini) +
                            " belongs in the base game only (the launcher adds its own section "
                            "to it, so a published copy would be fetched again at every start)");
            auto node = this->entry(entry.path(), name);
            if (!node)
                return std::unexpected(node.error());
            nodes.push_back(*std::move(node));
        }
        walked_.pop_back();
        return nodes;
    }

    Result<SourceNode> entry(const fs::path& path, const std::string& name) {
        std::error_code ec;
        const auto link_status = fs::symlink_status(path, ec);
        if (ec)
            return fail("cannot read " + quoted(path) + ": " + ec.message());
        fs::path real = path;
        if (fs::is_symlink(link_status)) {
            real = fs::canonical(path, ec);
            if (ec == std::errc::too_many_symbolic_link_levels)
                return fail(quoted(path) + ": the symbolic link loops (" + ec.message() + ")");
            if (ec == std::errc::no_such_file_or_directory)
                return fail(quoted(path) + ": the symbolic link dangles (" + ec.message() + ")");
            if (ec)
                return fail(quoted(path) + ": cannot follow the symbolic link: " + ec.message());
            if (!lies_within(real, real_top_))
                return fail(quoted(path) + ": the symbolic link leads " + outside_text() + " (to " +
                            quoted(real) + ")");
        }
        const auto status = fs::status(path, ec);
        if (ec)
            return fail("cannot read " + quoted(path) + ": " + ec.message());

        if (fs::is_directory(status)) {
            // A junction, or a mount, is no link to the walk above: where the directory really
            // is decides.
            if (!fs::is_symlink(link_status)) {
                real = fs::canonical(path, ec);
                if (ec)
                    return fail("cannot read " + quoted(path) + ": " + ec.message());
                if (!lies_within(real, real_top_))
                    return fail(quoted(path) + ": the directory leads " + outside_text() + " (to " +
                                quoted(real) + ")");
            }
            if (std::ranges::find(walked_, real) != walked_.end())
                return fail(quoted(path) + ": the link loops (it leads back to " + quoted(real) +
                            ", which holds it)");
            auto children = directory(path, real, false);
            if (!children)
                return std::unexpected(children.error());
            return SourceNode{name, path, real, true, *std::move(children)};
        }
        if (!fs::is_regular_file(status))
            return fail(quoted(path) + ": neither a regular file nor a directory (" +
                        kind_of(status.type()) + ")");
        auto start = file_start(real);
        if (!start)
            return std::unexpected(start.error());
        if (begins_with_private_key(*start))
            return fail(quoted(path) +
                        ": the file begins with a PEM private-key header; a private key is "
                        "never published");
        return SourceNode{name, path, real, false, {}};
    }

    fs::path top_;
    fs::path real_top_;
    const SourceRules& rules_;
    std::vector<fs::path> walked_; // the resolved directories from the top to the current one
};

} // namespace

Result<SourceNode> read_source_tree(const fs::path& top, const SourceRules& rules) {
    return TreeReader(top, rules).read();
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const auto a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
    const auto b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
    auto a_it = a.begin();
    for (auto b_it = b.begin(); b_it != b.end(); ++b_it, ++a_it) {
        if (b_it->empty() && std::next(b_it) == b.end())
            break; // a trailing separator
        if (a_it == a.end() || *a_it != *b_it)
            return false;
    }
    return true;
}

bool begins_with_private_key(std::string_view bytes) {
    const auto start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    bytes.remove_prefix(start);
    constexpr std::string_view begin = "-----BEGIN ";
    if (!bytes.starts_with(begin))
        return false;
    const auto end = bytes.find("-----", begin.size());
    const auto label = bytes.substr(
        begin.size(), end == std::string_view::npos ? std::string_view::npos : end - begin.size());
    return label.ends_with("PRIVATE KEY");
}

} // namespace qel::publish
