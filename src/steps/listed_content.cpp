/*
 * Checks the SHA-256 and size bindings of patch-list files: file_binding parses one file's pair,
 * check_file_bindings walks the whole tree and stops at the first unbound file, and listed_content
 * builds what a download must match, with the binding only when the release signs the list.
 */
#include "steps/listed_content.hpp"

#include <variant>

namespace qel {

// Presence of both fields is checked before either is parsed, so a file missing both reports only
// "sha256".
std::expected<signing::SignedFile, std::string> file_binding(const File& file) {
    if (!file.sha256)
        return std::unexpected(std::string("no \"sha256\""));
    if (!file.size)
        return std::unexpected(std::string("no \"size\""));
    const auto sha256 = signing::parse_hex_digest(*file.sha256);
    if (!sha256)
        return std::unexpected(std::string("its \"sha256\" is not 64 lower-case hex digits"));
    const auto size = signing::parse_decimal(*file.size);
    if (!size)
        return std::unexpected(std::string("its \"size\" is not a whole number of bytes"));
    return signing::SignedFile{*sha256, *size};
}

namespace {

std::expected<void, std::string> check_file(const File& file, const std::string& path) {
    if (auto bound = file_binding(file); !bound)
        return std::unexpected("The patch list does not bind " + path +
                               " to the release: " + bound.error());
    return {};
}

// Paths grow as the list spells them, for example "sub/pack.archive/member".
std::expected<void, std::string> check_directory(const Directory& directory,
                                                 const std::string& path) {
    for (const auto& entry : directory.children) {
        if (const auto* file = std::get_if<File>(&entry.kind)) {
            if (auto checked = check_file(*file, path + file->name); !checked)
                return checked;
        } else if (const auto* sub = std::get_if<Directory>(&entry.kind)) {
            if (auto checked = check_directory(*sub, path + sub->name + "/"); !checked)
                return checked;
        } else {
            const auto& archive = std::get<Archive>(entry.kind);
            for (const auto& member : archive.files)
                if (auto checked =
                        check_file(member, path + archive.name + ".archive/" + member.name);
                    !checked)
                    return checked;
        }
    }
    return {};
}

} // namespace

std::expected<void, std::string> check_file_bindings(const Directory& root) {
    return check_directory(root, "");
}

std::expected<ListedContent, std::string> listed_content(const File& file, bool bound_by_release) {
    // Without a signed release only the digest is required, whatever the binding fields hold.
    ListedContent listed{file.digest};
    if (!bound_by_release)
        return listed;
    auto bound = file_binding(file);
    // Unlike check_file_bindings, the error names the file by its own name, not its path.
    if (!bound)
        return std::unexpected("The patch list does not bind " + file.name +
                               " to the release: " + bound.error());
    listed.bound = *bound;
    return listed;
}

} // namespace qel
