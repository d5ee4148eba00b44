/*
 * Runs the publish build command on a small game tree (two plain files and an archive holding one
 * member) plus a base tree, and reads back the server tree it writes. The patch list is parsed
 * with the launcher's own parser, so both sides must agree on its format. Further tests cover
 * rebuilding into an existing output, refusing a bad file name while keeping the old tree, the
 * rollback of the tree swap, and the rules for file and member names.
 */
#include "documents/patch_list.hpp"
#include "qel-publish/build_command.hpp"
#include "qel-publish/publish_names.hpp"
#include "qel-publish/tree_swap.hpp"
#include "qel/archive/archive_store.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so CRLF content compares exactly.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Maps each regular file's slash-separated path relative to root to its content; directories are
// skipped, so empty ones never affect a comparison.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = read(entry.path());
    return files;
}

class PublishBuild : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir_ / "game" / "qel.exe", "game");
        write(dir_ / "game" / "data" / "a b.txt", "hello");
        // value() throws if the archive cannot be opened, which fails SetUp before any test runs.
        auto store = archive::ArchiveStore::open(
                         archive::archive_paths_appending_extensions(dir_ / "game" / "world"))
                         .value();
        const std::string member = "unit data";
        // The member's bytes are passed as a uint8_t span over the string, without copying.
        ASSERT_TRUE(store.add_member(
            "units/orc.tbl",
            std::span(reinterpret_cast<const std::uint8_t*>(member.data()), member.size())));
        ASSERT_TRUE(store.save());
        // The base tree holds an older game and an ini file with CRLF line endings.
        write(dir_ / "base" / "qel.exe", "old game");
        write(dir_ / "base" / "qel.ini", "[Game]\r\n");
    }

    // Always passes the three trees first, then any extra options; stdout is dropped, and stderr
    // accumulates in err_ across every call in one test.
    int build(const fs::path& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--game", (dir_ / "game").string(),
                                      "--base", (dir_ / "base").string(),
                                      "--out",  out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string_view> views(args.begin(), args.end());
        std::ostringstream out_stream;
        return run_build(views, out_stream, err_);
    }

    test::TempDir dir_{"qel-publish-build"};
    std::ostringstream err_;
};

TEST_F(PublishBuild, WritesATreeTheLauncherReads) {
    ASSERT_EQ(build(dir_ / "out"), exit_ok) << err_.str();
    // Everything the launcher fetches lies under qelpatch/vasta10 in the output directory.
    const auto server = dir_ / "out" / "qelpatch" / "vasta10";
    auto files = tree(server);
    EXPECT_EQ(files["meta/status.json"], "\"Online\"\n");
    EXPECT_EQ(files["patch/all/qel.exe"], "game");
    EXPECT_EQ(files["patch/all/data/a b.txt"], "hello");
    // An archive member is published as a plain file under the archive's name with ".archive"
    // appended, at its member path.
    EXPECT_EQ(files["patch/all/world.archive/units/orc.tbl"], "unit data");
    EXPECT_TRUE(files.contains("base/vasta10.zip"));

    // The list's root is an unnamed Directory holding "all"; the archive is listed as "world"
    // without the suffix, with its members given by member path and a 32-digit hex hash each.
    const auto& list_text = files["meta/patchlist.json"];
    auto list = parse_patch_list(
        std::span(reinterpret_cast<const std::uint8_t*>(list_text.data()), list_text.size()));
    ASSERT_TRUE(list) << list.error().message;
    // Entries are compared in order: the data directory, then qel.exe, then the archive.
    const Directory expected{
        "",
        {PatchEntry{Directory{
            "all",
            {PatchEntry{Directory{
                 "data", {PatchEntry{File{"a b.txt", "5d41402abc4b2a76b9719d911017c592"}}}}},
             PatchEntry{File{"qel.exe", "c8d46d341bea4fd5bff866a65ff8aea9"}},
             PatchEntry{Archive{"world",
                                {File{"units/orc.tbl", "e2532cfaba3d1811844fbf28e442697f"}}}}}}}}};
    EXPECT_EQ(*list, expected);
}

TEST_F(PublishBuild, IsDeterministicAndReplacesTheOldTree) {
    ASSERT_EQ(build(dir_ / "one"), exit_ok) << err_.str();
    // A stale file planted in the second output must vanish, since the whole trees are compared.
    write(dir_ / "two" / "qelpatch" / "vasta10" / "patch" / "all" / "stale.txt", "old");
    ASSERT_EQ(build(dir_ / "two"), exit_ok) << err_.str();
    EXPECT_EQ(tree(dir_ / "one"), tree(dir_ / "two"));
    // --maintenance flips the status document, and --platform moves the files from patch/all to
    // patch/windows-x86.
    ASSERT_EQ(build(dir_ / "two", {"--maintenance", "--platform", "windows-x86"}), exit_ok);
    auto files = tree(dir_ / "two" / "qelpatch" / "vasta10");
    EXPECT_EQ(files["meta/status.json"], "\"Maintenance\"\n");
    EXPECT_TRUE(files.contains("patch/windows-x86/qel.exe"));
    EXPECT_FALSE(files.contains("patch/all/qel.exe"));
}

TEST_F(PublishBuild, RefusesNamesTheLauncherWouldNotFetchAndLeavesTheOldTree) {
    ASSERT_EQ(build(dir_ / "out"), exit_ok) << err_.str();
    const auto before = tree(dir_ / "out");
    // A name with '#' makes the build fail; the error names the file, the old tree stays byte for
    // byte, and out holds only its one entry.
    write(dir_ / "game" / "bad#name.txt", "x");
    EXPECT_EQ(build(dir_ / "out"), exit_failed);
    EXPECT_NE(err_.str().find("bad#name.txt"), std::string::npos) << err_.str();
    EXPECT_EQ(tree(dir_ / "out"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1)
        << "no staging directory is left behind";
}

// swap_in_tree takes the staging tree, the live tree and a place to park the old one; staging is
// never created here, so moving the new tree in fails.
TEST(PublishSwap, PutsTheOldTreeBackWhenTheNewOneCannotMoveIn) {
    test::TempDir dir{"qel-publish-swap"};
    write(dir / "out" / "qelpatch" / "old.txt", "old");
    // The second rename fails: its source is gone, whoever the test runs as.
    const auto swapped =
        swap_in_tree(dir / "staging" / "qelpatch", dir / "out" / "qelpatch", dir / "out" / "aside");
    ASSERT_FALSE(swapped);
    EXPECT_NE(swapped.error().text.find("cannot move the new tree"), std::string::npos)
        << swapped.error().text;
    // Only the old file remains, back in its place, so the parked copy at "aside" is gone as well.
    EXPECT_EQ(tree(dir / "out"), (std::map<std::string, std::string>{{"qelpatch/old.txt", "old"}}));
}

TEST(PublishNames, AcceptOnlyWhatReachesTheSameFile) {
    // refuse_name returns an empty string for an accepted name and a non-empty reason otherwise.
    for (const char* good : {"qel.exe", "a b.txt", "na\xC3\xAFve.dat", ".hidden"})
        EXPECT_EQ(refuse_name(good), "") << good;
    for (const char* bad : {"a#b", "a?b", "100%", "a\\b", "C:x", "note:1", "\x01", "\xFF", "..",
                            "NUL", "com1.txt", "a.", "a ", "\xC0\xAF"})
        EXPECT_NE(refuse_name(bad), "") << bad;
    EXPECT_EQ(refuse_member_name("maps/harbour.map"), "");
    // Member names are slash-separated relative paths: parent steps, a leading slash, an empty
    // segment and this non-ASCII name are all refused.
    for (const char* bad : {"../x", "a/../../x", "/x", "a//b", "\xC3\xA9.txt"})
        EXPECT_NE(refuse_member_name(bad), "") << bad;
}

} // namespace
} // namespace qel::publish
