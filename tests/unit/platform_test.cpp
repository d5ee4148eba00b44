#include "platform/platform.hpp"
#include "support/test_paths.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace qel::platform {
namespace {

TEST(Platform, KnowsItsOwnExecutable) {
    auto self = current_executable_path();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->stem(), "qel_unit_tests");
    EXPECT_TRUE(std::filesystem::exists(*self));
}

TEST(Platform, KnowsOneFileUnderEverySpelling) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "launcher.exe") << "running";
    std::ofstream(dir / "other.exe") << "running";
    const auto self = dir / "launcher.exe";
    EXPECT_TRUE(same_file(self, self));
    EXPECT_TRUE(same_file(self, dir / "." / "launcher.exe"));
    EXPECT_TRUE(same_file(self, dir / "sub" / ".." / "launcher.exe"));
#ifdef _WIN32
    EXPECT_TRUE(same_file(self, dir / "LAUNCHER.EXE"));
#endif
    EXPECT_FALSE(same_file(self, dir / "other.exe")) << "same content, another file";
    EXPECT_FALSE(same_file(self, dir / "missing.exe"));
    EXPECT_FALSE(same_file(dir / "missing.exe", dir / "missing.exe"));
}

} // namespace
} // namespace qel::platform
