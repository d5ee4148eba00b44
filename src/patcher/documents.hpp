#pragma once
// The patch server's two documents: the server status and the patch list tree.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel {

enum class ServerStatus { Online, Maintenance };

// "Online" or "Maintenance".
std::string_view display_name(ServerStatus status);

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

inline bool Directory::operator==(const Directory&) const = default;

// The reader's message followed by " at line L column C".
struct ParseError {
    std::string message;
    const std::string& display_text() const { return message; }
};

std::expected<ServerStatus, ParseError> parse_server_status(std::span<const std::uint8_t> body);
std::expected<Directory, ParseError> parse_patch_list(std::span<const std::uint8_t> body);

} // namespace qel
