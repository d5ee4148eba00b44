// The file-system layer under the archive library, the launcher and the tools.

#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/temp_file.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>
#include <string>
#include <vector>

namespace qel::filesys {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;

// Returns file names only, not full paths, sorted so comparisons do not depend on directory order.
// Subdirectories are not entered.
std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Opens in binary mode so no newline translation occurs. A file that cannot be opened reads as an
// empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaries) {
    test::TempDir dir;
    // A name near the system's limit of 255 still leaves room for the temporary file's name.
    for (const std::string& name : {std::string("a.txt"), std::string(240, 'n')}) {
        SCOPED_TRACE(name.size());
        ASSERT_TRUE(write_file_atomically(dir / name, bytes_of("first")));
        EXPECT_EQ(read_whole_file(dir / name).value(), bytes_of("first"));
        ASSERT_TRUE(write_file_atomically(dir / name, bytes_of("2")));
        EXPECT_EQ(read_whole_file(dir / name).value(), bytes_of("2"));
        // A directory that holds only the target shows the temporary was renamed or removed. The
        // name is deleted at the end of each pass so the next pass's listing again expects one
        // entry.
        EXPECT_EQ(entries_of(dir.path()), std::vector<fs::path>{name});
        fs::remove(dir / name);
    }
}

TEST(AtomicWrite, KeepsThePermissionsOfTheReplacedFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no permission bits: a replaced file takes its new file's attributes";
#endif
    test::TempDir dir;
    std::ofstream(dir / "run.sh") << "old";
    using std::filesystem::perms;
    // The file is set to 0700 before the replace. The check then confirms the replacement took
    // those bits rather than the new file's defaults.
    fs::permissions(dir / "run.sh", perms::owner_all);
    ASSERT_TRUE(write_file_atomically(dir / "run.sh", bytes_of("new")));
    EXPECT_EQ(fs::status(dir / "run.sh").permissions() & perms::all, perms::owner_all);
}

TEST(AtomicWrite, AFailedReplaceLeavesTheTargetAndNoTemporary) {
    test::TempDir dir;
    // A non-empty directory at the target path makes the replace fail. The directory and its
    // contents must survive, and the listing must show no leftover temporary.
    fs::create_directories(dir / "target.txt" / "inside");
    EXPECT_FALSE(write_file_atomically(dir / "target.txt", bytes_of("x")));
    EXPECT_TRUE(fs::is_directory(dir / "target.txt" / "inside"));
    EXPECT_EQ(entries_of(dir.path()), std::vector<fs::path>{"target.txt"});
    // A missing parent directory reports the system's own error code.
    const auto missing = write_file_atomically(dir / "missing" / "x.txt", bytes_of("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(UniqueName, IsOursFixedInLengthAndDrawnAfresh) {
    const auto first = unique_name();
    // The name is ".qel-" (5 characters) plus 16 hex digits plus ".tmp" (4 characters), 25 in all.
    EXPECT_EQ(first.size(), 25u);
    EXPECT_TRUE(first.starts_with(".qel-") && first.ends_with(".tmp")) << first;
    EXPECT_TRUE(is_unique_name(first));
    EXPECT_NE(unique_name(), first);
    EXPECT_TRUE(is_unique_name(unique_name(".old"), ".old"));
    // Each of these is rejected: a non-hex digit, extra text after the suffix, only 15 digits, a
    // wrong prefix, and path characters.
    for (const auto* other : {".qel-0123456789abcdeg.tmp", ".qel-0123456789abcdef.tmpx",
                              ".qel-0123456789abcde.tmp", "x.tmp", ".qel-../../../../..tmp"})
        EXPECT_FALSE(is_unique_name(other)) << other;

    test::TempDir dir;
    auto created = create_unique_file(dir.path());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->path.parent_path(), dir.path());
    EXPECT_TRUE(is_unique_name(created->path.filename().string()));
    // Creating the file in a directory that does not exist fails.
    EXPECT_FALSE(create_unique_file(dir / "missing"));
}

TEST(AtomicCopy, ReplacesTheTargetWithTheSourcesPermissionsOrLeavesItAlone) {
    test::TempDir dir;
    const std::string big(200000, 'b');
    std::ofstream(dir / "new.exe", std::ios::binary) << big;
    std::ofstream(dir / "old.exe", std::ios::binary) << "old";
#ifndef _WIN32
    fs::permissions(dir / "new.exe", fs::perms::owner_all);
#endif
    // The copy replaces an existing target and takes the source's 0700 bits. The second copy
    // creates a target that did not exist.
    ASSERT_TRUE(copy_file_atomically(dir / "new.exe", dir / "old.exe"));
    EXPECT_EQ(read_text(dir / "old.exe"), big);
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "old.exe").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    ASSERT_TRUE(copy_file_atomically(dir / "new.exe", dir / "created.exe"));
    EXPECT_EQ(read_text(dir / "created.exe"), big);

    // A directory at the target and a missing source both fail. old.exe keeps the content from the
    // successful copy, and the listing shows no temporaries.
    fs::create_directories(dir / "held.exe" / "inside");
    EXPECT_FALSE(copy_file_atomically(dir / "new.exe", dir / "held.exe"));
    EXPECT_FALSE(copy_file_atomically(dir / "missing.exe", dir / "old.exe"));
    EXPECT_EQ(read_text(dir / "old.exe"), big);
    EXPECT_EQ(entries_of(dir.path()),
              (std::vector<fs::path>{"created.exe", "held.exe", "new.exe", "old.exe"}));
}

TEST(Leftovers, OnlyOurTemporariesGoAndNotWhileACompactionIsPending) {
    test::TempDir dir;
    // Near-miss names must survive: a suffix after ".tmp", a non-hex digit, text before the
    // prefix, the ".old" suffix, and an unrelated file.
    const std::vector<fs::path> others{".qel-0123456789abcdef.tmp.bak", ".qel-0123456789abcdeg.tmp",
                                       "a.qel-0123456789abcdef.tmp", ".qel-0123456789abcdef.old",
                                       "game.dat"};
    for (const auto& name : others)
        std::ofstream(dir / name) << "kept";
    // A directory with a matching name is kept, so only files are removed.
    fs::create_directories(dir / ".qel-fedcba9876543210.tmp");
    std::ofstream(dir / ".qel-0123456789abcdef.tmp") << "left";
    std::ofstream(dir / ".qel-0000000000000000.tmp") << "left";
    fs::create_directories(dir / "below");
    // Only the given directory is cleaned; the same name one level down stays.
    std::ofstream(dir / "below" / ".qel-0123456789abcdef.tmp") << "not this directory";

    // A pending compaction may still need its temporaries.
    std::ofstream(dir / ".qel-1111111111111111.compact") << "marker";
    // While the compaction marker exists nothing is removed. Once the marker is gone the second
    // call deletes both matching files.
    remove_leftover_temporaries(dir.path());
    EXPECT_TRUE(fs::exists(dir / ".qel-0123456789abcdef.tmp"));
    fs::remove(dir / ".qel-1111111111111111.compact");

    remove_leftover_temporaries(dir.path());
    auto expected = others;
    expected.push_back(".qel-fedcba9876543210.tmp");
    expected.push_back("below");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries_of(dir.path()), expected);
    EXPECT_TRUE(fs::exists(dir / "below" / ".qel-0123456789abcdef.tmp"));
    // A directory that does not exist is tolerated.
    remove_leftover_temporaries(dir / "missing");
}

TEST(FileLock, OneHolderAtATimeUntilItsHandleCloses) {
    test::TempDir dir;
    // Two handles to one file in the same process. The lock belongs to a handle, so the second
    // handle is refused until the first closes.
    auto first = File::open(dir / "x.lock", OpenMode::Append);
    auto second = File::open(dir / "x.lock", OpenMode::Append);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->try_lock(), true);
    EXPECT_EQ(second->try_lock(), false);
    ASSERT_TRUE(first->close());
    EXPECT_EQ(second->try_lock(), true);
}

TEST(WholeFile, ReadsAndWritesWithTheSystemsOwnErrors) {
    test::TempDir dir;
    ASSERT_TRUE(write_whole_file(dir / "f", bytes_of("content")));
    ASSERT_TRUE(write_whole_file(dir / "f", bytes_of("new")));
    EXPECT_EQ(read_whole_file(dir / "f").value(), bytes_of("new"));
    ASSERT_TRUE(write_whole_file(dir / "empty", {}));
    // An empty write gives an empty file, which reads back as an empty vector rather than an
    // error.
    EXPECT_EQ(read_whole_file(dir / "empty").value(), std::vector<std::uint8_t>{});

    EXPECT_EQ(read_whole_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
    // Failures carry std::errc codes: a missing file and a directory are told apart.
    EXPECT_EQ(read_whole_file(dir.path()).error(), std::errc::is_a_directory);
#ifndef _WIN32
    // A full disk says so, not "Input/output error".
    const auto full = write_whole_file("/dev/full", bytes_of("x"));
    ASSERT_FALSE(full);
    // /dev/full makes every write fail with ENOSPC, and error_text gives that error's own message.
    EXPECT_EQ(error_text(full.error()), "No space left on device");
#endif
}

TEST(FileOperations, RenameOverTruncateAndExclusiveCreation) {
    test::TempDir dir;
    std::ofstream(dir / "target.bin", std::ios::binary) << "old";
    std::ofstream(dir / "source.bin", std::ios::binary) << "new content";
    // The source name is gone after the rename and its content now sits at the target.
    ASSERT_TRUE(rename_over(dir / "source.bin", dir / "target.bin"));
    EXPECT_EQ(read_text(dir / "target.bin"), "new content");
    EXPECT_FALSE(fs::exists(dir / "source.bin"));

    ASSERT_TRUE(truncate_file(dir / "target.bin", 3));
    EXPECT_EQ(read_text(dir / "target.bin"), "new");
    // Truncating a missing file fails and does not create it.
    EXPECT_FALSE(truncate_file(dir / "missing.bin", 0));
    EXPECT_FALSE(fs::exists(dir / "missing.bin"));
    ASSERT_TRUE(sync_file(dir / "target.bin"));
    ASSERT_TRUE(sync_directory(dir.path()));

    // CreateNew refuses an existing file with file_exists. OwnerOnly gives the new file 0600 on
    // POSIX.
    auto taken = File::open(dir / "target.bin", OpenMode::CreateNew);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), std::errc::file_exists);
    auto created = File::open(dir / "private.bin", OpenMode::CreateNew, Access::OwnerOnly);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write(bytes_of("key")));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_text(dir / "private.bin"), "key");
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / "private.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// Returns only the bytes actually read, so a read past the end gives a shorter string. A failed
// read records a test failure and returns an empty string.
std::string read_at(const TempFile& file, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> buffer(count);
    auto n = file.read_at(offset, buffer);
    EXPECT_TRUE(n.has_value());
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n.value_or(0)));
}

TEST(TempFile, WritesAppendWhateverWasReadBefore) {
    test::TempDir dir;
    auto file = TempFile::create_exclusive(dir.path(), "download.tmp");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write(bytes_of("abc")));
    // The positioned read does not move the write position: the next write still goes after "abc".
    EXPECT_EQ(read_at(*file, 1, 10), "bc");
    ASSERT_TRUE(file->write(bytes_of("def")));
    EXPECT_EQ(file->size().value_or(0), 6u);
    EXPECT_EQ(read_at(*file, 0, 10), "abcdef");
    // A read starting exactly at the end returns no bytes.
    EXPECT_EQ(read_at(*file, 6, 10), "");
}

TEST(TempFile, IsExclusiveAndGoneWhenClosed) {
    test::TempDir dir;
    {
        auto first = TempFile::create_exclusive(dir.path(), "x.tmp");
        ASSERT_TRUE(first.has_value());
        // A second exclusive create with the same name.
        auto second = TempFile::create_exclusive(dir.path(), "x.tmp");
        // POSIX removes the name at once, so only Windows can see the clash.
#ifdef _WIN32
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), std::errc::file_exists);
#endif
        // After the move, the moved-to object owns the open file and can still write.
        auto moved = std::move(*first);
        ASSERT_TRUE(moved.write(bytes_of("data")));
        // Windows keeps the name until the file is closed, POSIX removed it at once.
#ifdef _WIN32
        EXPECT_TRUE(fs::exists(dir / "x.tmp"));
#else
        EXPECT_FALSE(fs::exists(dir / "x.tmp"));
#endif
    }
    // Once the scope ends the file is closed, and on every platform the name no longer exists.
    EXPECT_FALSE(fs::exists(dir / "x.tmp"));
}

} // namespace
} // namespace qel::filesys
