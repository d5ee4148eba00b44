#include "platform/platform.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace qel::platform {
namespace {

TEST(Platform, KnowsItsOwnExecutable) {
    auto self = current_executable_path();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->stem(), "qel_unit_tests");
    EXPECT_TRUE(std::filesystem::exists(*self));
}

} // namespace
} // namespace qel::platform
