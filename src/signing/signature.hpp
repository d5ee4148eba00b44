#pragma once
// Detached Ed25519 signatures over the exact bytes of the release statement.
//
// Signature file: the base64 of the 64-byte signature (88 characters) and one line feed,
// nothing else.

#include "signing/release_statement.hpp"
#include "signing/signing_error.hpp"
#include "signing/trusted_keys.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qel::signing {

inline constexpr std::size_t signature_size = 64;
using Signature = std::array<std::uint8_t, signature_size>;

// The exact size of a signature file; anything longer is refused before it is read.
inline constexpr std::size_t signature_file_size = 89;

std::string signature_file_text(const Signature& signature);

// A SignatureFile error for any other text (truncated, padded, other line ends, empty).
Result<Signature> parse_signature_file(std::span<const std::uint8_t> text);

// Which trusted key made `signature` over `message` (its index in `trusted.keys`), or a
// SignatureInvalid error when none did.
Result<std::size_t> verify_signature(std::span<const std::uint8_t> message,
                                     const Signature& signature, const TrustedKeys& trusted);

struct VerifiedRelease {
    ReleaseStatement statement;
    std::size_t key_index = 0; // which trusted key signed it
};

// The whole check of what the server published: the signature file's form, the signature by
// a trusted key over the statement's exact bytes, and only then the statement's form.
Result<VerifiedRelease> verify_release(std::span<const std::uint8_t> statement_text,
                                       std::span<const std::uint8_t> signature_text,
                                       const TrustedKeys& trusted);

} // namespace qel::signing
