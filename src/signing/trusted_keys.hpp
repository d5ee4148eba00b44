#pragma once
// The release keys the launcher trusts, from the build setting QEL_RELEASE_PUBLIC_KEY.
//
// Setting text: one Ed25519 public key, or two separated by ";" (a CMake list) while the
// operator changes keys. Each key is the base64 of its 32 raw bytes (44 characters, as
// `qel-publish keygen` prints it); spaces around a key are ignored, nothing else is.

#include "signing/signing_error.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::signing {

inline constexpr std::size_t public_key_size = 32;
using PublicKey = std::array<std::uint8_t, public_key_size>;

// At most this many keys are trusted at once: the old and the new one during a change.
inline constexpr std::size_t max_trusted_keys = 2;

struct TrustedKeys {
    std::vector<PublicKey> keys; // one or two, different

    bool operator==(const TrustedKeys&) const = default;
};

// A KeySetting error for an empty text, a key that is not canonical base64 of 32 bytes,
// more than two keys, or the same key twice.
Result<TrustedKeys> parse_trusted_keys(std::string_view setting);

// The text of one key in the setting's form.
std::string public_key_text(const PublicKey& key);

} // namespace qel::signing
