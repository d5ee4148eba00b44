#include "documents/patch_list.hpp"

#include "documents/json_reader.hpp"
#include "documents/tagged_values.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <new>
#include <stdexcept>

namespace qel {

namespace {

using json::Next;
using json::read_string_view;
using json::read_tagged;
using json::Reader;
namespace text = json::text;

bool read_string_field(Reader& reader, std::string& out) {
    std::string_view value;
    if (!read_string_view(reader, value, "a string")) {
        return false;
    }
    out.assign(value);
    return true;
}

// Closes an array or object after its contents were read or failed to read. An error without a
// position takes the position after the closing bracket.
bool close_container(Reader& reader, bool contents_ok, bool (Reader::*close)()) {
    if (contents_ok) {
        return (reader.*close)();
    }
    if (!reader.error_is_placed()) {
        (reader.*close)();
        reader.settle_position();
    }
    return false;
}

// Elements of the arrays being read, one buffer per level of nesting, reused from array to
// array: each finished array is moved into a vector of exactly its size, so reading allocates
// once per array instead of growing it step by step.
template <typename T> class Staging {
public:
    std::vector<T>& enter() {
        if (depth_ == levels_.size()) {
            levels_.emplace_back().reserve(64);
        }
        auto& level = levels_[depth_++];
        level.clear();
        return level;
    }
    void leave() { --depth_; }

private:
    std::deque<std::vector<T>> levels_; // keeps outer levels in place while deeper ones are added
    std::size_t depth_ = 0;
};

// An array of values, each read by `read_element` into a new element.
template <typename T, typename ReadElement>
bool read_array(Reader& reader, Staging<T>& staging, std::vector<T>& out,
                ReadElement read_element) {
    const int c = reader.skip_whitespace();
    if (c != '[') {
        return c < 0 ? reader.fail_at_next(text::eof_value)
                     : reader.fail_invalid_type("a sequence");
    }
    if (!reader.enter_nesting()) {
        return false;
    }
    reader.eat();
    auto& elements = staging.enter();
    bool ok = true;
    bool first = true;
    for (;;) {
        const Next next = reader.next_element(first);
        if (next != Next::Item) {
            ok = next == Next::End;
            break;
        }
        if (!read_element(elements.emplace_back())) {
            ok = false;
            break;
        }
    }
    if (ok) {
        out.reserve(elements.size());
        std::move(elements.begin(), elements.end(), std::back_inserter(out));
    }
    staging.leave();
    reader.leave_nesting();
    return close_container(reader, ok, &Reader::end_array);
}

// The reader with the staging buffers of the patch list's two kinds of array.
class TreeReader : public Reader {
public:
    TreeReader(std::span<const std::uint8_t> input, FileBindings bindings)
        : Reader(input), bindings(bindings) {}
    Staging<PatchEntry> entries;
    Staging<File> files;
    const FileBindings bindings;
};

// The three records share one shape: "name", then a second field.
template <typename Record> struct RecordShape;

bool read_file(TreeReader& reader, File& out);
bool read_directory(TreeReader& reader, Directory& out);
bool read_archive(TreeReader& reader, Archive& out);
bool read_entry(TreeReader& reader, PatchEntry& out);

// Members no record knows are skipped; their values must still be well-formed JSON.
template <typename Record> bool read_other_member(TreeReader& reader, std::string_view, Record&) {
    return reader.read_colon() && reader.skip_value();
}

// When kept, a file's "sha256" and "size" are taken as found, whatever their form, and skipped
// as any other member is: keeping them never fails a list that skipping them accepts. Their
// forms have no escapes, so a string's text is kept as it stands between its quotes (one with an
// escape is kept as an empty text, never the form a release's SHA-256 is written in).
template <> bool read_other_member(TreeReader& reader, std::string_view key, File& out) {
    const bool is_sha256 = key == "sha256";
    if (reader.bindings == FileBindings::Skipped || (!is_sha256 && key != "size"))
        return reader.read_colon() && reader.skip_value();
    auto& kept = is_sha256 ? out.sha256 : out.size;
    if (!reader.read_colon())
        return false;
    const int c = reader.skip_whitespace();
    const auto start = reader.offset();
    if (!reader.skip_value())
        return false;
    const auto raw = reader.input_since(start);
    std::string found;
    if (is_sha256 && c == '"' && raw.find('\\') == std::string_view::npos)
        found.assign(raw.substr(1, raw.size() - 2));
    else if (!is_sha256 && (c == '-' || (c >= '0' && c <= '9')))
        found.assign(raw);
    // Given twice, neither counts.
    kept = kept ? std::string() : std::move(found);
    return true;
}

template <> struct RecordShape<File> {
    static constexpr std::string_view type = "struct File";
    static constexpr std::string_view as_array = "struct File with 2 elements";
    static constexpr std::string_view second_field = "digest";
    static bool read_second(TreeReader& reader, File& out) {
        return read_string_field(reader, out.digest);
    }
};

template <> struct RecordShape<Directory> {
    static constexpr std::string_view type = "struct Directory";
    static constexpr std::string_view as_array = "struct Directory with 2 elements";
    static constexpr std::string_view second_field = "children";
    static bool read_second(TreeReader& reader, Directory& out) {
        return read_array(reader, reader.entries, out.children,
                          [&](PatchEntry& entry) { return read_entry(reader, entry); });
    }
};

template <> struct RecordShape<Archive> {
    static constexpr std::string_view type = "struct Archive";
    static constexpr std::string_view as_array = "struct Archive with 2 elements";
    static constexpr std::string_view second_field = "files";
    static bool read_second(TreeReader& reader, Archive& out) {
        return read_array(reader, reader.files, out.files,
                          [&](File& file) { return read_file(reader, file); });
    }
};

std::string quoted_field(std::string_view prefix, std::string_view field) {
    std::string message(prefix);
    message += '`';
    message += field;
    message += '`';
    return message;
}

std::string invalid_length(int found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

// The array form: [name, second].
template <typename Record> bool read_record_elements(TreeReader& reader, Record& out) {
    using Shape = RecordShape<Record>;
    bool first = true;
    Next next = reader.next_element(first);
    if (next == Next::Failed) {
        return false;
    }
    if (next == Next::End) {
        return reader.fail_unplaced(invalid_length(0, Shape::as_array));
    }
    if (!read_string_field(reader, out.name)) {
        return false;
    }
    next = reader.next_element(first);
    if (next == Next::Failed) {
        return false;
    }
    if (next == Next::End) {
        return reader.fail_unplaced(invalid_length(1, Shape::as_array));
    }
    return Shape::read_second(reader, out);
}

// The object form: members in any order, unknown ones skipped.
template <typename Record> bool read_record_members(TreeReader& reader, Record& out) {
    using Shape = RecordShape<Record>;
    bool has_name = false;
    bool has_second = false;
    bool first = true;
    for (;;) {
        std::string_view key;
        const Next next = reader.next_key(first, key);
        if (next == Next::Failed) {
            return false;
        }
        if (next == Next::End) {
            break;
        }
        if (key == "name") {
            if (has_name) {
                return reader.fail_unplaced(quoted_field("duplicate field ", "name"));
            }
            if (!reader.read_colon() || !read_string_field(reader, out.name)) {
                return false;
            }
            has_name = true;
        } else if (key == Shape::second_field) {
            if (has_second) {
                return reader.fail_unplaced(quoted_field("duplicate field ", Shape::second_field));
            }
            if (!reader.read_colon() || !Shape::read_second(reader, out)) {
                return false;
            }
            has_second = true;
        } else if (!read_other_member(reader, key, out)) {
            return false;
        }
    }
    if (!has_name) {
        return reader.fail_unplaced(quoted_field("missing field ", "name"));
    }
    if (!has_second) {
        return reader.fail_unplaced(quoted_field("missing field ", Shape::second_field));
    }
    return true;
}

template <typename Record> bool read_record(TreeReader& reader, Record& out) {
    const int c = reader.skip_whitespace();
    if (c != '[' && c != '{') {
        return c < 0 ? reader.fail_at_next(text::eof_value)
                     : reader.fail_invalid_type(RecordShape<Record>::type);
    }
    if (!reader.enter_nesting()) {
        return false;
    }
    reader.eat();
    const bool ok = c == '[' ? read_record_elements(reader, out) : read_record_members(reader, out);
    reader.leave_nesting();
    return close_container(reader, ok, c == '[' ? &Reader::end_array : &Reader::end_object);
}

bool read_file(TreeReader& reader, File& out) {
    return read_record(reader, out);
}
bool read_directory(TreeReader& reader, Directory& out) {
    return read_record(reader, out);
}
bool read_archive(TreeReader& reader, Archive& out) {
    return read_record(reader, out);
}

constexpr std::array<std::string_view, 3> entry_kinds = {"File", "Directory", "Archive"};
constexpr std::string_view entry_kinds_allowed = "one of `File`, `Directory`, `Archive`";

bool read_entry(TreeReader& reader, PatchEntry& out) {
    const auto read_value = [&](std::size_t kind) {
        switch (kind) {
        case 0:
            return read_file(reader, out.kind.emplace<File>());
        case 1:
            return read_directory(reader, out.kind.emplace<Directory>());
        default:
            return read_archive(reader, out.kind.emplace<Archive>());
        }
    };
    // A bare kind name carries no record; the error takes its position where the enclosing
    // list is closed.
    const auto bare_name = [&](std::size_t) {
        return reader.fail_unplaced("invalid type: unit variant, expected newtype variant");
    };
    return read_tagged(reader, entry_kinds, entry_kinds_allowed, read_value, bare_name);
}

} // namespace

std::expected<Directory, ParseError> parse_patch_list(std::span<const std::uint8_t> body,
                                                      FileBindings bindings) {
    // The tree grows with the document, which may be up to 4 GiB: more than a 32-bit process
    // can hold as a tree.
    try {
        TreeReader reader(body, bindings);
        Directory root;
        if (!read_directory(reader, root) || !reader.finish()) {
            return std::unexpected(ParseError{reader.error_text()});
        }
        return root;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ParseError{"Not enough memory to read the patch list"});
    } catch (const std::length_error&) {
        return std::unexpected(ParseError{"Not enough memory to read the patch list"});
    }
}

// Written out rather than defaulted: clang's defaulted comparison of a tree that holds itself
// through a vector and a variant never finishes compiling.
bool Directory::operator==(const Directory& other) const {
    return name == other.name && children == other.children;
}

std::uint64_t count_files(const Directory& directory) {
    std::uint64_t count = 0;
    for (const auto& child : directory.children) {
        if (std::holds_alternative<File>(child.kind))
            count += 1;
        else if (const auto* sub = std::get_if<Directory>(&child.kind))
            count += count_files(*sub);
        else
            count += std::get<Archive>(child.kind).files.size();
    }
    return count;
}

} // namespace qel
