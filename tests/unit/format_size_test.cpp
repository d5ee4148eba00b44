/*
 * Checks the text format_size gives for byte counts. A count stays in a unit up to and including
 * 1024 of it, and moves to the next binary unit only above that. Past bytes it shows two decimals,
 * rounded half to even, up to the largest 64-bit count.
 */
#include "download/download.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <tuple>

namespace qel {
namespace {

// Binary multiples, each 1024 times the last; EiB is 2^60, so UINT64_MAX is 16 EiB less one byte
// and is expected as 16.00 EiB.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB * KiB;
constexpr std::uint64_t GiB = MiB * KiB;
constexpr std::uint64_t TiB = GiB * KiB;
constexpr std::uint64_t PiB = TiB * KiB;
constexpr std::uint64_t EiB = PiB * KiB;

TEST(FormatSize, EveryUnitAndItsThresholds) {
    const std::tuple<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1024 B"},
        {1025, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {MiB, "1024.00 KiB"},
        {MiB + 1, "1.00 MiB"},
        {10 * MiB + MiB / 4, "10.25 MiB"},
        {GiB, "1024.00 MiB"},
        {GiB + 1, "1.00 GiB"},
        {TiB, "1024.00 GiB"},
        {TiB + 1, "1.00 TiB"},
        {PiB, "1024.00 TiB"},
        {PiB + 1, "1.00 PiB"},
        {EiB, "1024.00 PiB"},
        {EiB + 1, "1.00 EiB"},
        {UINT64_MAX, "16.00 EiB"},
        // 1027 / 1024 = 1.0029...: rounded, not cut off.
        {1027, "1.00 KiB"},
        {2047, "2.00 KiB"},
        // Exact ties (1.125, 1.375) go to the even last digit.
        {1152, "1.12 KiB"},
        {1408, "1.38 KiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_size(bytes), text) << bytes;
}

} // namespace
} // namespace qel
