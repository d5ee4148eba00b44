#pragma once
// The release statement: the small text the operator signs for each release. It names the
// release's number and the SHA-256 and size of the two files a launcher trusts on its word,
// so one signature covers both and a launcher can check the base game while it downloads.
//
// Exact form (ASCII, every line ended by one line feed, nothing before or after):
//
//   qel-release-statement 1
//   release <N>
//   sha256 <64 lower-case hex digits> size <bytes> meta/patchlist.json
//   sha256 <64 lower-case hex digits> size <bytes> base/vasta10.zip
//
// Numbers are decimal without sign or leading zeros and fit in 64 bits unsigned; the release
// number is at least 1. Any other text, even one that means the same, is refused: there is one
// spelling per statement, so the signed bytes and what the launcher acts on cannot differ.

#include "server_layout.hpp"
#include "signing/signing_error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel::signing {

// Where the statement and its detached signature lie, relative to the server's base directory.
inline constexpr std::string_view statement_path = layout::release_statement_path;
inline constexpr std::string_view signature_path = layout::release_signature_path;
// The files the statement covers, by the same relative paths.
inline constexpr std::string_view patch_list_path = layout::patch_list_path;
inline constexpr std::string_view base_game_path = layout::base_game_path;
// The statement's text spells these paths, so they are part of the signed format: a change of
// the server layout must not change them silently.
static_assert(statement_path == "meta/release.txt" && signature_path == "meta/release.sig");
static_assert(patch_list_path == "meta/patchlist.json" && base_game_path == "base/vasta10.zip");

// Larger than any statement in the form above; a bigger text is refused before it is read.
inline constexpr std::size_t max_statement_size = 1024;

using Sha256Digest = std::array<std::uint8_t, 32>;

// What the statement says about one file.
struct SignedFile {
    Sha256Digest sha256{};
    std::uint64_t size = 0;
    bool operator==(const SignedFile&) const = default;
};

struct ReleaseStatement {
    std::uint64_t release = 0;
    SignedFile patch_list;
    SignedFile base_game;
    bool operator==(const ReleaseStatement&) const = default;
};

std::string serialize(const ReleaseStatement& statement);

// A Statement error naming the first line that is not in the exact form.
Result<ReleaseStatement> parse_release_statement(std::span<const std::uint8_t> text);

std::string to_hex(const Sha256Digest& digest);

// The statement's spellings of its parts, and nothing else: decimal digits without sign or
// leading zero within 64 bits; 64 lower-case hex digits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);
std::optional<Sha256Digest> parse_hex_digest(std::string_view text);

} // namespace qel::signing
