#pragma once
// Signing a published tree and checking one, as the launcher will: the release statement
// over the exact bytes of meta/patchlist.json and base/vasta10.zip, and its signature.

#include "signing/release_statement.hpp"
#include "signing/signature.hpp"
#include "signing/trusted_keys.hpp"
#include "signing_key.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qel::publish {

// Measures the two files already written below `server_dir` (the directory holding meta/ and
// base/) and writes meta/release.txt and meta/release.sig beside them.
std::expected<signing::ReleaseStatement, std::string>
sign_release_tree(const std::filesystem::path& server_dir, const SigningKey& key,
                  std::uint64_t release);

// Everything the launcher checks of a signed tree, offline: the signature by one of the
// trusted keys, the statement's form, the two files' sizes and SHA-256.
std::expected<signing::VerifiedRelease, std::string>
verify_release_tree(const std::filesystem::path& server_dir, const signing::TrustedKeys& trusted);

// The release number of the statement published below `server_dir`, read without checking
// its signature (it is the operator's own output); nothing when there is no statement.
std::expected<std::optional<std::uint64_t>, std::string>
published_release(const std::filesystem::path& server_dir);

} // namespace qel::publish
