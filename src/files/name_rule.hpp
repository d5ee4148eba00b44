#pragma once
// Whether a name taken from outside (a ZIP entry, a patch list entry, an archive member written
// out by a tool) can become a local path below the directory it is joined to. One rule for every
// such name, the same on every platform, so that a tree behaves alike everywhere.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qel {

// Why `name` is refused, or nothing when it is fine. "/" and "\" both separate parts. Refused:
// the empty name (it names the directory itself); text that is not strict UTF-8; a control
// character (NUL included); a leading separator (a root or a share); a ":" anywhere (drives,
// streams); a part that is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with ¹²³ too,
// in any letter case and with any extension); a part other than "." and ".." that ends in a dot or
// a space (Windows drops them and names another file); a part that is one of the launcher's own
// files (is_launcher_own_name); and a ".." that climbs above the start. A name that passes is used
// unchanged.
std::optional<std::string_view> name_refusal(std::string_view name);

// Whether one part of a name (no separators) names a file the launcher keeps in the installation,
// in any letter case: its lock, its record of the accepted release, a broken base game download
// and its validator, one of its ".qel-<16 hex>..." temporaries, markers and set-aside files, and a
// staged new launcher ("<launcher>.vqelupdate"). No list, ZIP or archive names these: a list
// that did could replace or delete them.
bool is_launcher_own_name(std::string_view part);

inline bool is_enclosed_name(std::string_view name) {
    return !name_refusal(name).has_value();
}

// `base` joined with the parts of `name` ("/" and "\" both separate them), or nothing when the
// name is refused or the joined path does not keep `base`'s root name and lie lexically at or
// below `base`. For a directory, which may be `base` itself.
std::optional<std::filesystem::path> enclosed_path(const std::filesystem::path& base,
                                                   std::string_view name);

// As enclosed_path, for a name that becomes a file or an archive pair: also nothing when the
// joined path is `base` itself ("." or "a/.."), which would put the file beside `base`.
std::optional<std::filesystem::path> enclosed_file_path(const std::filesystem::path& base,
                                                        std::string_view name);

} // namespace qel
