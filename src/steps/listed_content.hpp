#pragma once
// What a downloaded file must be before it is written: the MD5 digest the patch list gives it
// and, with a signed release, the SHA-256 and size by which the list binds it to the release.
// The list itself is the signed one, so MD5 collisions and bodies of another size are refused;
// files already on disk are still compared by their MD5 digest alone.

#include "documents/patch_list.hpp"
#include "signing/release_statement.hpp"

#include <expected>
#include <optional>
#include <string>

namespace qel {

struct ListedContent {
    std::string digest;
    std::optional<signing::SignedFile> bound{};
    bool operator==(const ListedContent&) const = default;
};

// The SHA-256 and size `file` is bound by; the error says what is missing or malformed.
std::expected<signing::SignedFile, std::string> file_binding(const File& file);

// Every file of the tree, loose or archive member, must be bound: the error names the first
// that is not, by its path in the list.
std::expected<void, std::string> check_file_bindings(const Directory& root);

// What a download of `file` must be; with `bound_by_release`, its binding is required too.
std::expected<ListedContent, std::string> listed_content(const File& file, bool bound_by_release);

} // namespace qel
