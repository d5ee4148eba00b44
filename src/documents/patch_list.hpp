#pragma once
// The patch list: the tree of directories, files and archives the installation must match.

#include "documents/parse_error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel {

struct File {
    std::string name;
    std::string digest;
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


std::expected<Directory, ParseError> parse_patch_list(std::span<const std::uint8_t> body);

// The number of files a directory describes: loose files and archive members, over its tree.
std::uint64_t count_files(const Directory& directory);
} // namespace qel
