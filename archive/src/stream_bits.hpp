#pragma once
// Bit positions in a packed stream. A 32-bit program's size_t counts the bytes of any stream it
// holds but not their bits: 512 MiB and more are 2^32 bits and more. Positions are therefore
// computed in 64 bits whatever the size type; the size type is a parameter so that the
// arithmetic can be checked with 32-bit sizes in a 64-bit program.

#include <concepts>
#include <cstdint>

namespace qel::archive::detail {

template <std::unsigned_integral Size> constexpr std::uint64_t bit_position(Size byte_position) {
    return std::uint64_t{byte_position} * 8;
}

// Whether every bit still to come lies beyond a stream of `size` bytes, when the bytes before
// `loaded` have been read into a buffer that still holds `unread` of their bits.
template <std::unsigned_integral Size>
constexpr bool stream_exhausted(Size loaded, unsigned unread, Size size) {
    return bit_position(loaded) - unread >= bit_position(size);
}

} // namespace qel::archive::detail
