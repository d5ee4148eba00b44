/*
 * Tests write_file_atomically. A file is created and then replaced with no temporary left in its
 * directory, a replaced file keeps its permission bits, and a failed write leaves the target as it
 * was. entries_of lists a directory's names sorted, so any stray temporary shows up as an extra
 * entry.
 */
#include "files/atomic_file.hpp"
#include "files/file_io.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace qel {
namespace {

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaries) {
    test::TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir / "a.txt", test::bytes_of("first")));
    EXPECT_EQ(read_whole_file(dir / "a.txt").value(), test::bytes_of("first"));
    // A shorter second content must replace the first entirely, leaving no old bytes behind.
    ASSERT_TRUE(write_file_atomically(dir / "a.txt", test::bytes_of("2")));
    EXPECT_EQ(read_whole_file(dir / "a.txt").value(), test::bytes_of("2"));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::filesystem::path>{"a.txt"});
}

TEST(AtomicFile, KeepsThePermissionsOfTheReplacedFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no permission bits: a replaced file takes its new file's attributes";
#endif
    test::TempDir dir;
    std::ofstream(dir / "run.sh") << "old";
    using std::filesystem::perms;
    // A new file would normally not get owner execute, so owner_all surviving the write shows the
    // old bits were carried over.
    std::filesystem::permissions(dir / "run.sh", perms::owner_all);
    ASSERT_TRUE(write_file_atomically(dir / "run.sh", test::bytes_of("new")));
    EXPECT_EQ(std::filesystem::status(dir / "run.sh").permissions() & perms::all, perms::owner_all);
}

TEST(AtomicFile, AFailedReplaceLeavesTheTargetAndNoTemporary) {
    test::TempDir dir;
    // A non-empty directory at the target path cannot be replaced by a file, so the write must
    // fail and the directory stay.
    std::filesystem::create_directories(dir / "target.txt" / "inside");
    EXPECT_FALSE(write_file_atomically(dir / "target.txt", test::bytes_of("x")));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target.txt" / "inside"));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::filesystem::path>{"target.txt"});
    // A missing parent directory makes the write fail.
    EXPECT_FALSE(write_file_atomically(dir / "missing" / "x.txt", test::bytes_of("x")));
}

} // namespace
} // namespace qel
