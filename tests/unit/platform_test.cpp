#include "platform/platform.hpp"
#include "support/test_paths.hpp"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace qel::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string read_at(const TempFile& file, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> buffer(count);
    auto n = file.read_at(offset, buffer);
    EXPECT_TRUE(n.has_value());
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n.value_or(0)));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PlatformTempFile, WritesAppendWhateverWasReadBefore) {
    test::TempDir dir;
    auto file = TempFile::create_exclusive(dir.path(), "download.tmp");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write(bytes("abc")));
    EXPECT_EQ(read_at(*file, 1, 10), "bc");
    ASSERT_TRUE(file->write(bytes("def")));
    EXPECT_EQ(file->size().value_or(0), 6u);
    EXPECT_EQ(read_at(*file, 0, 10), "abcdef");
    EXPECT_EQ(read_at(*file, 6, 10), "");
}

TEST(PlatformTempFile, IsExclusiveAndGoneWhenClosed) {
    test::TempDir dir;
    {
        auto first = TempFile::create_exclusive(dir.path(), "x.tmp");
        ASSERT_TRUE(first.has_value());
        auto second = TempFile::create_exclusive(dir.path(), "x.tmp");
        // POSIX removes the name at once, so only Windows can see the clash.
#ifdef _WIN32
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), std::errc::file_exists);
#endif
        auto moved = std::move(*first);
        ASSERT_TRUE(moved.write(bytes("data")));
        // Windows keeps the name until the file is closed, POSIX removed it at once.
#ifdef _WIN32
        EXPECT_TRUE(std::filesystem::exists(dir / "x.tmp"));
#else
        EXPECT_FALSE(std::filesystem::exists(dir / "x.tmp"));
#endif
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.tmp"));
}

TEST(Platform, ReplacesAFileAndKnowsItsOwnExecutable) {
    test::TempDir dir;
    std::ofstream(dir / "target.bin", std::ios::binary) << "old";
    std::ofstream(dir / "source.bin", std::ios::binary) << "new";
    ASSERT_TRUE(replace_file(dir / "source.bin", dir / "target.bin"));
    EXPECT_EQ(read_file(dir / "target.bin"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "source.bin"));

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
