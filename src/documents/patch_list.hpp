#pragma once
// The patch list: the tree of directories, files and archives the installation must match.

#include "documents/parse_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel {

struct File {
    std::string name;
    std::string digest;
    // The members a signed release adds: "sha256", the SHA-256 of the exact content (64
    // lower-case hex digits), and "size", its length in bytes. Read only when asked for
    // (FileBindings::Kept, a launcher with a release key, which checks their form itself): a
    // member is kept as its text when it is a string ("sha256") or a number ("size"), as an
    // empty text when it is of another type or given twice, and as none when it is missing.
    std::optional<std::string> sha256{};
    std::optional<std::string> size{};
    bool operator==(const File&) const = default;
};

struct Archive {
    std::string name;
    std::vector<File> files;
    bool operator==(const Archive&) const = default;
};

struct PatchEntry;

struct Directory {
    std::string name;
    std::vector<PatchEntry> children;
    bool operator==(const Directory&) const;
};

struct PatchEntry {
    std::variant<File, Directory, Archive> kind;
    bool operator==(const PatchEntry&) const = default;
};

// Skipped: "sha256" and "size" are skipped like any member no record knows, so a list that
// carries them reads exactly as one without. Kept: they are kept as found, whatever their form
// (a form that fails to read as JSON fails the list either way).
enum class FileBindings { Skipped, Kept };

std::expected<Directory, ParseError>
parse_patch_list(std::span<const std::uint8_t> body, FileBindings bindings = FileBindings::Skipped);

// The number of files a directory describes: loose files and archive members, over its tree.
std::uint64_t count_files(const Directory& directory);
} // namespace qel
