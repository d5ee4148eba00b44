/*
 * Tests download_progress_event, which turns a download's name, bytes received and optional
 * announced length into a text and a bar fraction. With a length the text shows both sizes and the
 * fraction is received over length, capped at 1. Without one the text shows only the received size
 * and the bar is full. Sizes under 1 KiB print in bytes, larger ones in KiB with two decimals.
 */
#include "download/download.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace qel {
namespace {

TEST(DownloadProgressEvent, WithAnnouncedLengthShowsBothSizesAndTheFraction) {
    // 512 of 2048 bytes is 0.25, and 2048 B prints as 2.00 KiB.
    auto event = download_progress_event("patch info", 512, 2048);
    EXPECT_EQ(event.text, "Downloading patch info (512 B / 2.00 KiB)");
    EXPECT_FLOAT_EQ(event.fraction, 0.25f);
}

TEST(DownloadProgressEvent, WithoutAnnouncedLengthShowsOneSizeAndAFullBar) {
    // 1536 B is 1.50 KiB; with no length the fraction is simply 1.
    auto event = download_progress_event("base game", 1536, std::nullopt);
    EXPECT_EQ(event.text, "Downloading base game (1.50 KiB)");
    EXPECT_EQ(event.fraction, 1.0f);
}

TEST(DownloadProgressEvent, FractionIsExactlyOneAtTheEndAndNeverAbove) {
    // Lengths that single precision cannot hold exactly still end at exactly 1.0.
    for (std::uint64_t length : {std::uint64_t{1}, std::uint64_t{16'777'217},
                                 std::uint64_t{4'294'967'295}, std::uint64_t{1} << 40}) {
        EXPECT_EQ(download_progress_event("base game", length, length).fraction, 1.0f) << length;
        EXPECT_EQ(download_progress_event("base game", length + 7, length).fraction, 1.0f)
            << length;
        EXPECT_LT(download_progress_event("base game", length / 2, length).fraction, 1.0f)
            << length;
    }
}

TEST(DownloadProgressEvent, MoreBytesThanAnAnnouncedZeroIsAFullBarNotNaN) {
    // The fraction is 1 instead of a division by zero, while the text still shows the announced 0
    // B.
    auto event = download_progress_event("patch info", 10, 0);
    EXPECT_EQ(event.text, "Downloading patch info (10 B / 0 B)");
    EXPECT_EQ(event.fraction, 1.0f);
}

} // namespace
} // namespace qel
