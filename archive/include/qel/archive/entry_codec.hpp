#pragma once
// The game's LZW-family codec for archive members.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace qel::archive {

enum class UnpackFailure { EmptyStream, OutOfMemory };

class EntryCodec {
public:
    static std::vector<std::uint8_t> pack(std::span<const std::uint8_t> input);
    static std::expected<std::vector<std::uint8_t>, UnpackFailure>
    unpack(std::span<const std::uint8_t> packed, std::uint32_t unpacked_length);
};

} // namespace qel::archive
