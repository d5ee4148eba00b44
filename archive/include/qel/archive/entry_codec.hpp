#pragma once
// The game's LZW-family codec for archive members.
//
// Bit-exact with the game: flag bit per token, code width growing with the dictionary, the
// dictionary grown by every prefix of the current phrase after the previous one (phrases up to
// 100 bytes), 8192 codes with least-recently-used reuse, no header and no end code.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace qel::archive {

enum class UnpackFailure { EmptyStream, OutOfMemory };

class EntryCodec {
public:
    // Never longer than 9 bits per input byte; empty input gives an empty stream.
    // Throws std::bad_alloc or std::length_error only when the output buffer cannot be
    // allocated.
    static std::vector<std::uint8_t> pack(std::span<const std::uint8_t> input);
    // Exactly `unpacked_length` bytes (zero-filled past the stream's content). A damaged stream
    // gives damaged bytes; an empty stream fails before anything is read.
    static std::expected<std::vector<std::uint8_t>, UnpackFailure>
    unpack(std::span<const std::uint8_t> packed, std::uint32_t unpacked_length);
};

} // namespace qel::archive
