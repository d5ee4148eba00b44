// The built-in picture; needs no display.

#include "qel/resources/background_png.hpp"
#include "ui/background.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace qel::ui {
namespace {

TEST(BackgroundPicture, IsAnOpaque1551By881RgbaPng) {
    const auto png = resources::background_png();
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    const auto image = decode_png(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 1551);
    EXPECT_EQ(image->height, 881);
    for (std::size_t i = 3; i < image->rgba.size(); i += 4)
        ASSERT_EQ(image->rgba[i], 255) << "pixel " << i / 4;
}

// Only the first 100 bytes are kept, so the decoder has to fail on the truncated data.
TEST(BackgroundPicture, ABrokenPictureStopsTheProgramWithTheDecodersText) {
    auto png = std::vector<std::uint8_t>(resources::background_png().begin(),
                                         resources::background_png().begin() + 100);
    EXPECT_FALSE(decode_png(png));
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Anchored at the start, with `.+` so that the decoder's own text after the colon cannot be
    // empty.
    EXPECT_DEATH(decoded_or_stop(png, Console{}), "^Background texture should be valid: .+\n");
    // Also breaking the PNG signature makes the decoder fail at its first check; the stop message
    // must still carry its text.
    png[1] = 'X';
    EXPECT_DEATH(decoded_or_stop(png, Console{}), "^Background texture should be valid: .+\n");
}

} // namespace
} // namespace qel::ui
