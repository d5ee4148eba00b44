/*
 * Checks three platform queries against the test process and files it makes: the path of the
 * running executable, whether two spellings name one file, and where the user's cache directory
 * lies given its environment variables. Files live in a TempDir and variables in a
 * ScopedEnvironment, so nothing outlasts its test.
 */
#include "platform/platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/test_paths.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace qel::platform {
namespace {

TEST(Platform, KnowsItsOwnExecutable) {
    auto self = current_executable_path();
    ASSERT_TRUE(self.has_value());
    // The stem must match the name of the unit-test binary, so renaming that target breaks this
    // check.
    EXPECT_EQ(self->stem(), "qel_unit_tests");
    EXPECT_TRUE(std::filesystem::exists(*self));
}

// same_file compares file identity, not content or spelling: dot and dot-dot steps still reach
// launcher.exe, a copy with equal content does not.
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
    // Only on Windows, where names are case-insensitive, is an upper-case spelling the same file.
    EXPECT_TRUE(same_file(self, dir / "LAUNCHER.EXE"));
#endif
    EXPECT_FALSE(same_file(self, dir / "other.exe")) << "same content, another file";
    // A missing file on either side gives false, even when both sides name the same missing path.
    EXPECT_FALSE(same_file(self, dir / "missing.exe"));
    EXPECT_FALSE(same_file(dir / "missing.exe", dir / "missing.exe"));
}

TEST(Platform, FindsTheUsersCacheDirectory) {
    using Path = std::optional<std::filesystem::path>;
    // Normalised so the expected value matches the returned path exactly, not just an equivalent
    // one.
    const auto absolute = std::filesystem::absolute("cache-root").lexically_normal();
    const struct {
        std::optional<std::string> primary;
        std::optional<std::string> home;
        Path expected;
    } cases[] = {
#ifdef _WIN32
        {absolute.string(), std::nullopt, absolute},
        {"relative\\cache", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
#else
        {absolute.string(), "/home/player", absolute},
        // A relative XDG setting is invalid and ignored.
        {"relative/cache", "/home/player", Path("/home/player/.cache")},
        {std::nullopt, "/home/player", Path("/home/player/.cache")},
        {std::nullopt, std::nullopt, std::nullopt},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.primary.value_or("<unset>"));
#ifdef _WIN32
        // A nullopt value unsets the variable for this iteration; the scope restores the old value
        // at the end of each pass.
        test::ScopedEnvironment environment{{"LOCALAPPDATA", c.primary}};
#else
        test::ScopedEnvironment environment{{"XDG_CACHE_HOME", c.primary}, {"HOME", c.home}};
#endif
        EXPECT_EQ(user_cache_directory(), c.expected);
    }
}

} // namespace
} // namespace qel::platform
