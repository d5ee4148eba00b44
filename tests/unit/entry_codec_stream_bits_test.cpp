// The packed stream's bit positions with the sizes of a 32-bit program: 32-bit programs cannot
// run here, so the arithmetic is instantiated with uint32_t sizes instead.
#include "stream_bits.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace qel::archive::detail {
namespace {

constexpr std::uint32_t mib = 1u << 20;

TEST(EntryCodecStreamBits, PositionsPast512MiBKeepTheirHighBits) {
    EXPECT_EQ(bit_position(std::uint32_t{512 * mib}), std::uint64_t{1} << 32);
    EXPECT_EQ(bit_position(std::uint32_t{0xFFFF'FFFF}), std::uint64_t{0xFFFF'FFFF} * 8);
}

TEST(EntryCodecStreamBits, ExhaustedOnlyOnceEveryBitLeftLiesPastTheEnd) {
    struct Case {
        std::uint32_t loaded;
        unsigned unread;
        std::uint32_t size;
        bool exhausted;
    };
    const Case cases[] = {
        // Half way through a stream of 512 MiB and a byte: its bit count does not fit 32 bits.
        {256 * mib, 0, 512 * mib + 1, false},
        {256 * mib, 0, 1024 * mib, false},
        {512 * mib, 0, 512 * mib + 1, false},
        // At the end of a 512 MiB stream, whose bit count is exactly 2^32.
        {512 * mib, 0, 512 * mib, true},
        {512 * mib, 8, 512 * mib, false},
        {512 * mib + 1, 8, 512 * mib + 1, false},
        // Read ahead past the end: the 1 bits beyond it are buffered, none of the stream's.
        {3 * 256 * mib + 8, 63, 3 * 256 * mib, true},
        {3 * 256 * mib + 8, 63, 3 * 256 * mib + 1, false},
        // The largest stream a 32-bit size can describe.
        {0xFFFF'FFFF, 0, 0xFFFF'FFFF, true},
        {0xFFFF'FFFF, 56, 0xFFFF'FFFF, false},
        {0xFFFF'FFF8, 0, 0xFFFF'FFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "loaded " << c.loaded << ", unread " << c.unread << ", size " << c.size);
        EXPECT_EQ(stream_exhausted(c.loaded, c.unread, c.size), c.exhausted);
        // The same stream described with 64-bit sizes.
        EXPECT_EQ(stream_exhausted(std::uint64_t{c.loaded}, c.unread, std::uint64_t{c.size}),
                  c.exhausted);
    }
}

} // namespace
} // namespace qel::archive::detail
