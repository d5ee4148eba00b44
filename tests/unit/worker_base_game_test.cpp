/*
 * Tests unpack_base_game, which extracts a ZIP archive into the directory of the launcher path
 * given to WorkerHarness, and install_base_game when the game is already present. The Unpack
 * fixture writes each archive to a temporary file and runs the step against a fresh directory.
 * Events drained from the harness show the progress sequence. Cases cover the compression methods
 * and ZIP64, name encodings, directories and replaced files, failures that stop at one entry,
 * limits on entry size and free space, a write that fails midway, names that would land outside
 * the installation, and kept permissions.
 */
#include "files/utf8_path.hpp"
#include "steps/base_game_install.hpp"
#include "steps/base_game_unzip.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_paths.hpp"
#include "support/worker_harness.hpp"
#include "support/zip_builder.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <qel/filesys/whole_file.hpp>

namespace qel {
namespace {

using test::ZipSpec;

std::string text_of(const std::filesystem::path& file) {
    auto bytes = filesys::read_whole_file(file);
    // An unreadable file gives <missing>, so a failed expectation shows that word instead of
    // stopping the test.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

std::vector<std::string> texts_of(const std::vector<WorkerEvent>& events) {
    std::vector<std::string> texts;
    // Events are turned into their describe text, so a mismatch prints readable strings.
    for (const auto& event : events)
        texts.push_back(describe(event));
    return texts;
}

struct Unpack {
    test::TempDir dir{"qel-base-game"};
    // dir is declared first, so it exists when the harness is built from it and is removed only
    // after the harness is gone. The launcher path inside dir makes dir the place where entries
    // are unpacked.
    test::WorkerHarness h = test::WorkerHarness::create(dir / "launcher.exe");

    std::expected<void, std::string> run(const std::vector<std::uint8_t>& zip) {
        // The archive's temporary file goes away when run returns, which is why later listings of
        // dir show only unpacked entries.
        auto file = test::temp_file_with(dir.path(), zip);
        return unpack_base_game(h.worker->step_context(), file.file());
    }
};

TEST(UnpackBaseGame, EveryMethodAndZip64AreUnpackedWithProgressPerEntry) {
    const std::string big(20000, 'q');
    struct Case {
        const char* what;
        std::vector<std::uint8_t> zip;
    };
    // The first case is built through libzip with deflate, stored and bzip2 entries. The other two
    // are written raw with zstd, and the last one also uses ZIP64 records.
    const Case cases[] = {
        {"libzip",
         test::make_zip({{.name = "qel.exe", .content = big, .method = test::zip_deflate},
                         {.name = "data/a.txt", .content = "stored"},
                         {.name = "data/b.txt", .content = big, .method = test::zip_bzip2}})},
        {"zstd",
         test::make_raw_zip({{.name = "qel.exe", .content = big, .method = test::zip_zstd},
                             {.name = "data/a.txt", .content = "stored"},
                             {.name = "data/b.txt", .content = big, .method = test::zip_zstd}},
                            false)},
        {"zip64", test::make_raw_zip({{.name = "qel.exe", .content = big, .method = test::zip_zstd},
                                      {.name = "data/a.txt", .content = "stored"},
                                      {.name = "data/b.txt", .content = big}},
                                     true)},
    };
    for (const auto& c : cases) {
        Unpack u;
        auto result = u.run(c.zip);
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(text_of(u.dir / "qel.exe"), big) << c.what;
        EXPECT_EQ(text_of(u.dir / "data" / "a.txt"), "stored") << c.what;
        EXPECT_EQ(text_of(u.dir / "data" / "b.txt"), big) << c.what;
        // Progress is reported before each entry, from the bytes already written. The entries hold
        // 20000 + 6 + 20000 = 40006 bytes, shown as 39.07 KiB. Before file 2, 20000 bytes (19.53
        // KiB) give 20000/40006. Before file 3, 20006 bytes give 19.54 KiB.
        EXPECT_EQ(u.h.drain_events(),
                  (std::vector<WorkerEvent>{
                      WorkerEvent::Progress{"Extracting base game", 0.0f},
                      WorkerEvent::Progress{"Extracting file 1 of 3 (0 B / 39.07 KiB)", 0.0f},
                      WorkerEvent::Progress{"Extracting file 2 of 3 (19.53 KiB / 39.07 KiB)",
                                            20000.0f / 40006.0f},
                      WorkerEvent::Progress{"Extracting file 3 of 3 (19.54 KiB / 39.07 KiB)",
                                            20006.0f / 40006.0f},
                      WorkerEvent::Progress{"Finished installing base game", 1.0f},
                  }))
            << c.what;
    }
}

TEST(UnpackBaseGame, NamesAreCodePage437UnlessFlaggedUtf8) {
    Unpack u;
    // The first two entries carry the code page 437 flag and the third does not. The flag, not the
    // bytes, decides which names appear below.
    ASSERT_TRUE(
        u.run(test::make_raw_zip({{.name = "caf\x82.txt", .content = "1", .cp437_name = true},
                                  {.name = "\xC3\xA9.txt", .content = "2", .cp437_name = true},
                                  {.name = "gr\xC3\xB6\xC3\x9F"
                                           "e.txt",
                                   .content = "3"}},
                                 false)));
    EXPECT_EQ(text_of(u.dir / std::filesystem::path(u8"café.txt")), "1");
    EXPECT_EQ(text_of(u.dir / std::filesystem::path(u8"├⌐.txt")), "2");
    EXPECT_EQ(text_of(u.dir / std::filesystem::path(u8"größe.txt")), "3");
    // libzip marks its own non-ASCII names; a CP437 name written by it reads back the same.
    Unpack v;
    ASSERT_TRUE(v.run(test::make_zip({{.name = "\x8e.txt", .content = "4", .cp437_name = true}})));
    EXPECT_EQ(text_of(v.dir / std::filesystem::path(u8"Ä.txt")), "4");
}

TEST(UnpackBaseGame, DirectoriesAreCreatedAndExistingFilesReplaced) {
    Unpack u;
    std::ofstream(u.dir / "qel.exe") << "an old and longer game executable";
    std::ofstream(u.dir / "keep.txt") << "mine";
    // A directory entry, nested paths whose parents are absent, a replacement for a longer file,
    // and a name whose .. stays inside the installation and so lands at x.dat.
    ASSERT_TRUE(u.run(test::make_zip({{.name = "sub/dir/"},
                                      {.name = "a/b/c.txt", .content = "deep"},
                                      {.name = "qel.exe", .content = "new"},
                                      {.name = "data/../x.dat", .content = "x"}})));
    EXPECT_TRUE(std::filesystem::is_directory(u.dir / "sub" / "dir"));
    EXPECT_EQ(text_of(u.dir / "a" / "b" / "c.txt"), "deep");
    // The replaced file holds exactly the new content, with none of its longer old tail.
    EXPECT_EQ(text_of(u.dir / "qel.exe"), "new");
    // A file that is not in the archive is left alone.
    EXPECT_EQ(text_of(u.dir / "keep.txt"), "mine");
    EXPECT_EQ(text_of(u.dir / "x.dat"), "x");
}

TEST(UnpackBaseGame, EmptyArchiveOnlyStartsAndFinishes) {
    Unpack u;
    // With no entries there is no per-file progress and no file.
    ASSERT_TRUE(u.run(test::make_raw_zip({}, false)));
    EXPECT_EQ(u.h.drain_events(), (std::vector<WorkerEvent>{
                                      WorkerEvent::Progress{"Extracting base game", 0.0f},
                                      WorkerEvent::Progress{"Finished installing base game", 1.0f},
                                  }));
}

TEST(UnpackBaseGame, FailuresStopAtTheirEntryAndKeepWhatWasWritten) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> zip;
        std::string cause;
        std::vector<std::string> written;
        std::vector<std::string> not_written;
    };
    // Takes the archive by value and breaks the stored CRC of the named entry in that copy.
    auto corrupt = [](std::vector<std::uint8_t> zip, const std::string& name) {
        test::corrupt_crc(zip, name);
        return zip;
    };
    const std::vector<ZipSpec> two_then_bad{
        {.name = "one.txt", .content = "1"},
        {.name = "two.txt", .content = std::string(9000, '2'), .method = test::zip_deflate}};
    // Appends the case's bad entry after the two good ones, so a failure there shows whether the
    // earlier entries were kept.
    auto with = [&](ZipSpec last) {
        auto entries = two_then_bad;
        entries.push_back(std::move(last));
        return entries;
    };
    // Bad names and wrong CRCs are found at their own entry, after the earlier ones are written. A
    // deflated entry whose CRC fails is not left behind. An encrypted entry or an unknown method
    // is refused before any entry is written. The rooted name lists nothing as not written, since
    // /x would be looked for at the filesystem root.
    const Case cases[] = {
        {"escaping name",
         test::make_zip(with({.name = "../evil.dll", .content = "x"})),
         "Invalid file path",
         {"one.txt", "two.txt"},
         {"../evil.dll"}},
        {"climbing name",
         test::make_zip(with({.name = "a/../../x", .content = "x"})),
         "Invalid file path",
         {"one.txt", "two.txt"},
         {"../x"}},
        {"rooted name",
         test::make_raw_zip(with({.name = "/x", .content = "x"}), false),
         "Invalid file path",
         {"one.txt", "two.txt"},
         {}},
        {"drive name",
         test::make_raw_zip(with({.name = "C:x", .content = "x"}), false),
         "Invalid file path",
         {"one.txt", "two.txt"},
         {"C:x"}},
        {"NUL in a name",
         test::make_raw_zip(with({.name = std::string("x\0y.txt", 7), .content = "x"}), false),
         "Invalid file path",
         {"one.txt", "two.txt"},
         {"x", "x\0y.txt"}},
        {"wrong CRC",
         corrupt(test::make_zip(with({.name = "bad.txt", .content = "bad"})), "bad.txt"),
         "CRC error",
         {"one.txt", "two.txt"},
         {}},
        {"wrong CRC, deflate",
         corrupt(test::make_zip(two_then_bad), "two.txt"),
         "CRC error",
         {"one.txt"},
         {}},
        {"wrong CRC, zstd",
         corrupt(test::make_raw_zip(with({.name = "z.txt",
                                          .content = std::string(50000, 'z'),
                                          .method = test::zip_zstd}),
                                    false),
                 "z.txt"),
         "CRC error",
         {"one.txt", "two.txt"},
         {}},
        {"encrypted entry",
         test::make_zip(with({.name = "secret.txt", .content = "s", .encrypted = true})),
         "Password required to decrypt file",
         {},
         {"one.txt", "two.txt", "secret.txt"}},
        {"unknown method",
         test::make_raw_zip(with({.name = "lzma.txt", .content = "l", .method = 14}), false),
         "Compression method not supported",
         {},
         {"one.txt", "two.txt"}},
        {"not a ZIP archive", test::bytes_of("this is no archive"), "Not a zip archive", {}, {}},
    };
    for (const auto& c : cases) {
        Unpack u;
        auto result = u.run(c.zip);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.cause) << c.what;
        for (const auto& name : c.written)
            EXPECT_TRUE(std::filesystem::exists(u.dir / name)) << c.what << ": " << name;
        for (const auto& name : c.not_written)
            EXPECT_FALSE(std::filesystem::exists(u.dir / name)) << c.what << ": " << name;
    }
}

// A few hostile bytes must not fill the disk: an entry stops where its declared size ends, and
// what does not fit on the volume is refused before anything is written.
TEST(UnpackBaseGame, EntriesAreBoundByTheirDeclaredSizeAndTheFreeSpace) {
    // The entries below declare only 10 bytes while holding 200000 zeros.
    const std::string zeros(200000, '\0');
    const std::string longer_than_declared = "Entry data is longer than its declared size";
    struct Case {
        const char* what;
        ZipSpec entry;
        bool zip64;
        std::string cause;
    };
    const Case cases[] = {
        {"deflate",
         {.name = "big.bin", .content = zeros, .method = test::zip_deflate, .declared_size = 10},
         false,
         longer_than_declared},
        {"stored",
         {.name = "big.bin", .content = zeros, .declared_size = 10},
         false,
         longer_than_declared},
        {"zstd",
         {.name = "big.bin", .content = zeros, .method = test::zip_zstd, .declared_size = 10},
         false,
         longer_than_declared},
        {"more than any disk holds",
         {.name = "big.bin", .content = "x", .declared_size = std::uint64_t{1} << 60},
         true,
         "Not enough free disk space: the base game needs 1.00 EiB, "},
    };
    for (const auto& c : cases) {
        Unpack u;
        // A small first entry precedes the bad one in each archive.
        auto result =
            u.run(test::make_raw_zip({{.name = "first.txt", .content = "1"}, c.entry}, c.zip64));
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(result.error().starts_with(c.cause)) << c.what << ": " << result.error();
        EXPECT_FALSE(std::filesystem::exists(u.dir / "big.bin")) << c.what;
        // Nothing is left under a temporary name either.
        for (const auto& entry : std::filesystem::directory_iterator(u.dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-"))
                << c.what << ": " << entry.path();
    }
}

// Files and folders below `dir`, "/"-separated and sorted.
std::vector<std::string> tree_of(const std::filesystem::path& dir) {
    // Paths are made relative to dir and given in generic form, so the listing uses / as its
    // separator.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(utf8_of(entry.path().lexically_relative(dir).generic_u8string()));
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails midway (a full disk, here a file size limit) leaves no part of the entry
// under its name, and says what the system said.
TEST(UnpackBaseGame, AFailedWriteLeavesNoPartOfTheEntry) {
#ifdef _WIN32
    GTEST_SKIP() << "no file size limit to impose";
#else
    Unpack u;
    std::ofstream(u.dir / "qel.exe") << "an older game";
    auto zip = test::make_zip(
        {{.name = "qel.exe", .content = std::string(200000, 'g'), .method = test::zip_deflate}});
    std::expected<void, std::string> result;
    {
        // The limit holds only inside this block, so the checks below and the directory's removal
        // are not bound by it.
        test::FileSizeLimit limit(64 * 1024);
        result = u.run(zip);
    }
    ASSERT_FALSE(result);
    // The error text is the system's own message for a file that is too large.
    EXPECT_EQ(result.error(), std::make_error_code(std::errc::file_too_large).message());
    // The old executable keeps its contents, so the entry was not written over it in place.
    EXPECT_EQ(text_of(u.dir / "qel.exe"), "an older game");
    EXPECT_EQ(tree_of(u.dir.path()), std::vector<std::string>{"qel.exe"});
#endif
}

// Each kind of name that Windows takes somewhere else than below the installation: a drive
// further along the name (absolute or relative to that drive's current directory), a stream, a
// device, a name Windows shortens to another, and flagged UTF-8 it cannot convert. Each is
// refused at its entry, and nothing lands outside: not next to the installation, and not in the
// current directory, where drive-relative names would resolve.
TEST(UnpackBaseGame, NamesThatWouldLeaveTheInstallationAreRefused) {
    test::TempDir root{"qel-escape"};
    // install is created and removed again for each name. outside keeps its two folders
    // throughout, so any escaped file would show up there.
    const auto install = root / "install";
    const auto outside = root / "outside";
    std::filesystem::create_directories(outside / "one" / "two");
    // A part equal to the installation's own drive, letter case included, would be kept.
    auto drive = utf8_of(root.path().root_name());
    // Flips the letter's case, so a root name C: gives c:. With no root name, as outside Windows,
    // c: is used.
    drive = drive.empty() ? "c:" : std::string(1, static_cast<char>(drive[0] ^ 0x20)) + ":";
    // This is the outside folder's path below its drive, so the first name reaches it through a
    // different drive part.
    const auto outside_from_drive = utf8_of(outside.relative_path().generic_u8string());
    const std::string names[] = {
        "x/" + drive + "/" + outside_from_drive + "/x.exe",
        "a/a/" + drive + "/../../x",
        "a\\" + drive + "x",
        "a:b",
        "NUL",
        "com1.txt",
        "a.",
        "a ",
        "a\xC0\xAFx",
        // The installation itself, whose temporary would be made beside it.
        "",
        ".",
        "sub/..",
        // The launcher's own files.
        "qel-launcher.lock",
        "Qel-Launcher.Release",
        ".qel-base-game.validator",
        ".qel-0123456789abcdef.tmp",
        "launcher.exe.vqelupdate",
    };
    // previous is captured by its member initializer before the constructor body changes the
    // directory. The destructor restores it even when an assertion returns early.
    struct CurrentDirectory {
        std::filesystem::path previous = std::filesystem::current_path();
        explicit CurrentDirectory(const std::filesystem::path& path) {
            std::filesystem::current_path(path);
        }
        ~CurrentDirectory() { std::filesystem::current_path(previous); }
    } inside_outside(outside / "one" / "two");
    for (const auto& name : names) {
        std::filesystem::create_directories(install);
        auto h = test::WorkerHarness::create(install / "launcher.exe");
        // The archive goes in root beside install, and is left out of the listing of root below.
        auto zip = test::temp_file_with(root.path(),
                                        test::make_raw_zip({{.name = "first.txt", .content = "1"},
                                                            {.name = name, .content = "escaped"}},
                                                           false));
        auto result = unpack_base_game(h.worker->step_context(), zip.file());
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Invalid file path") << name;
        // Only the good first entry is unpacked.
        EXPECT_EQ(tree_of(install), std::vector<std::string>{"first.txt"}) << name;
        EXPECT_EQ(tree_of(outside), (std::vector<std::string>{"one", "one/two"})) << name;
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(root.path()))
            if (entry.path() != zip.path())
                beside.push_back(utf8_of(entry.path().filename().u8string()));
        std::sort(beside.begin(), beside.end());
        // Nothing but the two folders appears next to the installation.
        EXPECT_EQ(beside, (std::vector<std::string>{"install", "outside"})) << name;
        std::filesystem::remove_all(install);
    }
}

TEST(UnpackBaseGame, RecordedExecuteBitsAndAReplacedFilesPermissionsAreKept) {
#ifdef _WIN32
    GTEST_SKIP() << "no execute bits";
#endif
    Unpack u;
    // 0755 and 0644 are the modes recorded for the entries; only owner execute is checked.
    ASSERT_TRUE(
        u.run(test::make_zip({{.name = "game.sh", .content = "#!/bin/sh\n", .unix_mode = 0755},
                              {.name = "data.txt", .content = "d", .unix_mode = 0644}})));
    using std::filesystem::perms;
    EXPECT_NE(std::filesystem::status(u.dir / "game.sh").permissions() & perms::owner_exec,
              perms::none);
    EXPECT_EQ(std::filesystem::status(u.dir / "data.txt").permissions() & perms::owner_exec,
              perms::none);

    // A file the entry replaces keeps its own permissions, as when it was overwritten in place.
    Unpack v;
    std::ofstream(v.dir / "qel.exe") << "older game";
    // The old file's owner_all must survive the entry replacing it.
    std::filesystem::permissions(v.dir / "qel.exe", perms::owner_all);
    ASSERT_TRUE(v.run(test::make_zip({{.name = "qel.exe", .content = "game"}})));
    EXPECT_EQ(text_of(v.dir / "qel.exe"), "game");
    EXPECT_EQ(std::filesystem::status(v.dir / "qel.exe").permissions() & perms::all,
              perms::owner_all);
}

TEST(InstallBaseGame, AnInstalledGameIsOnlyChecked) {
    test::TempDir dir;
    std::ofstream(dir / "qel.exe") << "game";
    auto h = test::WorkerHarness::create(dir / "launcher.exe");
    // With qel.exe already in place, the step reports a single check event at full progress.
    ASSERT_TRUE(install_base_game(h.worker->step_context()));
    EXPECT_EQ(texts_of(h.drain_events()), std::vector<std::string>{describe(WorkerEvent::Progress{
                                              "Checking game installation", 1.0f})});
}

} // namespace
} // namespace qel
