#pragma once
// Base64 (RFC 4648, standard alphabet, padded) in its one canonical form: a decoder that
// accepts exactly what the encoder writes, so every key and signature has a single spelling.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::signing {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Nothing for any other text: characters outside the alphabet, whitespace, missing or
// misplaced padding, or padding bits that are not zero.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace qel::signing
