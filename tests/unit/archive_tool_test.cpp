// Runs the built qel-archive program on real pairs in a scratch directory.

#include "archive_test_helpers.hpp"
#include "qel/archive/archive_store.hpp"
#include "support/test_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::text;
using test::write_file;

// The outcome of one run of the tool: the exit status, both streams as text with carriage returns
// removed, and standard output again exactly as written.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
    std::vector<std::uint8_t> out_bytes; // standard output as written, for binary content
};

// Quotes the path so that spaces in the scratch or build directory survive the shell.
std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// Text from a console program: Windows ends its lines with CR LF.
std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The program's exit status from what std::system returns: the status itself on Windows, a wait
// status elsewhere.
int exit_status(int raw) {
#ifdef _WIN32
    return raw;
#else
    // A child ended by a signal has no exit status, and -1 keeps it from matching any status a
    // test expects.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

// The tool runs in the scratch directory, which the test process enters for the purpose (the
// child inherits it), so that no shell has to change directories or drives.
class ArchiveToolTest : public ::testing::Test {
protected:
    qel::test::TempDir dir{"qel-archive-tool"};
    // Made absolute while the build directory is current: under Wine it carries the drive.
    const fs::path tool = fs::absolute(QEL_ARCHIVE_TOOL);
    // Captured before SetUp changes directory, so TearDown can put the process back.
    const fs::path previous_directory = fs::current_path();

    // Arguments such as `pair` and `a.txt` are relative, so they resolve inside the scratch
    // directory.
    void SetUp() override { fs::current_path(dir.path()); }
    void TearDown() override { fs::current_path(previous_directory); }

    ToolRun run(const std::string& arguments) {
        const auto out = dir / "stdout.txt";
        const auto err = dir / "stderr.txt";
        // Both streams go to files rather than pipes, so std::system simply waits for the tool and
        // the output is read back afterwards.
        std::string command =
            quoted(tool) + " " + arguments + " > " + quoted(out) + " 2> " + quoted(err);
#ifdef _WIN32
        // cmd.exe removes the first and the last quote of a command that starts with one.
        command = "\"" + command + "\"";
#endif
        const int raw = std::system(command.c_str());
        const auto read = [](const fs::path& path) {
            const auto bytes = file_bytes(path);
            return without_carriage_returns(std::string(bytes.begin(), bytes.end()));
        };
        // out_bytes rereads stdout.txt without stripping carriage returns, so binary output can be
        // compared byte for byte.
        return ToolRun{exit_status(raw), read(out), read(err), file_bytes(out)};
    }
};

// Each add takes the pair (with or without an extension), then the member name, then the source
// file. The third add reuses the name a.txt, so the list shows two members, and verify counts 34
// of 75 bytes as unreferenced until compact drops them, leaving 75 - 34 = 41.
TEST_F(ArchiveToolTest, AddListExtractCompactAndVerify) {
    write_file(dir / "a.txt", text("abc"));
    write_file(dir / "b.txt", text("hello hello hello"));
    ASSERT_EQ(run("add pair a.txt a.txt").status, 0);
    ASSERT_EQ(run("add pair.hed dir/b.txt b.txt").status, 0);
    ASSERT_EQ(run("add pair.dat a.txt b.txt").status, 0); // replaces a.txt

    // The columns as expected: member name, 11 stored bytes, the original length 17 of "hello
    // hello hello", and the method.
    EXPECT_EQ(run("list pair").out, "dir/b.txt\t11\t17\tpacked\na.txt\t11\t17\tpacked\n");
    EXPECT_EQ(run("verify pair").out, "2 of 2 members readable\nunreferenced bytes: 34 of 75\n");
    ASSERT_EQ(run("compact pair.hed").status, 0);
    EXPECT_EQ(run("verify pair").out, "2 of 2 members readable\nunreferenced bytes: 0 of 41\n");

    // Without -o the member's content goes to standard output.
    EXPECT_EQ(run("extract pair a.txt").out, "hello hello hello");
    ASSERT_EQ(run("extract pair a.txt -o copy.txt").status, 0);
    EXPECT_EQ(file_bytes(dir / "copy.txt"), text("hello hello hello"));
    ASSERT_EQ(run("extract-all pair out").status, 0);
    // extract-all recreates the directory part of a member name such as dir/b.txt under the target
    // directory.
    EXPECT_EQ(file_bytes(dir / "out" / "dir" / "b.txt"), text("hello hello hello"));
}

// Two passes over all 256 byte values include 0x0D and 0x0A, which text-mode output on Windows
// would rewrite.
TEST_F(ArchiveToolTest, ExtractToStandardOutputKeepsEveryByte) {
    std::vector<std::uint8_t> every_byte;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int value = 0; value < 256; ++value)
            every_byte.push_back(static_cast<std::uint8_t>(value));
    write_file(dir / "bytes.bin", every_byte);
    ASSERT_EQ(run("add pair bytes.bin bytes.bin").status, 0);

    const auto extracted = run("extract pair bytes.bin");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(extracted.out_bytes, every_byte);
}

// Failures at run time exit with 1 and name the error kind on standard error; usage mistakes exit
// with 2, as the next test checks.
TEST_F(ArchiveToolTest, ErrorsNameTheKindAndExitWithOne) {
    write_file(dir / "a.txt", text("abc"));
    ASSERT_EQ(run("add pair a.txt a.txt").status, 0);

    const auto missing = run("extract pair nope");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("FileNotPresentError"), std::string::npos);

    const auto absent = run("list other");
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("HEDReadError"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "other.hed")); // inspecting never creates a pair
}

TEST_F(ArchiveToolTest, UsageErrorsExitWithTwoAndEachCommandHasHelp) {
    EXPECT_EQ(run("frobnicate").status, 2);
    const auto wrong = run("list");
    EXPECT_EQ(wrong.status, 2);
    // A command given too few arguments prints that command's own usage line.
    EXPECT_NE(wrong.err.find("qel-archive list PAIR"), std::string::npos) << wrong.err;

    const auto help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("extract-all PAIR DIR"), std::string::npos);
    // `COMMAND --help` prints help for that command alone, exiting with 0.
    const auto command_help = run("unpack --help");
    EXPECT_EQ(command_help.status, 0);
    EXPECT_NE(command_help.out.find("unpack IN LENGTH OUT"), std::string::npos);
    EXPECT_EQ(command_help.out.find("extract-all"), std::string::npos) << "only that command";
}

TEST_F(ArchiveToolTest, ExtractAllSkipsNamesThatLeaveTheDirectory) {
    // The pair is built through the library, because the tool's add refuses names like these with
    // NameError.
    auto store = ArchiveStore::open(archive_paths_appending_extensions(dir / "pair")).value();
    ASSERT_TRUE(store.add_member("../escaped.txt", text("no")));
    ASSERT_TRUE(store.add_member("/abs.txt", text("no")));
    ASSERT_TRUE(store.add_member("ok.txt", text("yes")));
    // As the launcher reads names: "\\" separates too, and ".." may not climb above DIR.
    ASSERT_TRUE(store.add_member("..\\back.txt", text("no")));
    ASSERT_TRUE(store.add_member("C:drive.txt", text("no")));
    ASSERT_TRUE(store.add_member("sub\\inner.txt", text("in sub")));
    // sub/../up.txt stays inside out once resolved, so it is written as out/up.txt rather than
    // refused.
    ASSERT_TRUE(store.add_member("sub/../up.txt", text("up")));
    ASSERT_TRUE(store.save());

    const auto result = run("extract-all pair out");
    // Status 1 because some members were refused, yet the acceptable ones are still written.
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    EXPECT_FALSE(fs::exists(dir / "back.txt"));
    EXPECT_EQ(file_bytes(dir / "out" / "ok.txt"), text("yes"));
    EXPECT_EQ(file_bytes(dir / "out" / "sub" / "inner.txt"), text("in sub"));
    EXPECT_EQ(file_bytes(dir / "out" / "up.txt"), text("up"));
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        written.push_back(entry.path().lexically_relative(dir / "out").generic_string());
    std::sort(written.begin(), written.end());
    // The full listing shows nothing else landed in out, not even a file derived from C:drive.txt.
    EXPECT_EQ(written, (std::vector<std::string>{"ok.txt", "sub", "sub/inner.txt", "up.txt"}));
    // Each refused name must appear in the error output.
    for (const auto* refused : {"../escaped.txt", "/abs.txt", "..\\back.txt", "C:drive.txt"})
        EXPECT_NE(result.err.find(refused), std::string::npos) << refused << "\n" << result.err;
}

TEST_F(ArchiveToolTest, RemovesAMemberAndItsBytes) {
    write_file(dir / "a.txt", text("abc"));
    write_file(dir / "b.txt", text("hello hello hello"));
    ASSERT_EQ(run("add pair a.txt a.txt").status, 0);
    ASSERT_EQ(run("add pair b.txt b.txt").status, 0);
    ASSERT_EQ(run("remove pair.hed a.txt").status, 0);
    EXPECT_EQ(run("list pair").out, "b.txt\t11\t17\tpacked\n");
    // Verify reports no unreferenced bytes after the remove, so the member's bytes left the data
    // file along with its entry.
    EXPECT_EQ(run("verify pair").out, "1 of 1 members readable\nunreferenced bytes: 0 of 22\n");

    const auto absent = run("remove pair a.txt");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err,
              "qel-archive: the pair \"pair.hed\" has no member \"a.txt\" (FileNotPresentError)\n");
    const auto no_pair = run("remove other a.txt");
    EXPECT_EQ(no_pair.status, 1);
    EXPECT_EQ(no_pair.err, "qel-archive: cannot remove the member \"a.txt\": there is no pair "
                           "\"other.hed\" (HEDReadError)\n");
    // As with list, a failed remove on an absent pair creates no files.
    EXPECT_FALSE(fs::exists(dir / "other.hed"));
}

TEST_F(ArchiveToolTest, AddsOnlyNamesThatCanBePublishedAndSweepsOurLeftovers) {
    write_file(dir / "a.txt", text("abc"));
    // What a killed add or compact leaves beside the pair; other names are not ours.
    write_file(dir / ".qel-0123456789abcdef.tmp", text("leftover"));
    write_file(dir / ".qel-0123456789abcdef.tmp.bak", text("keep"));
    // The add sweeps away the .tmp leftover but keeps the .bak file, whose name only begins like a
    // leftover.
    ASSERT_EQ(run("add pair a.txt a.txt").status, 0);
    EXPECT_FALSE(fs::exists(dir / ".qel-0123456789abcdef.tmp"));
    EXPECT_TRUE(fs::exists(dir / ".qel-0123456789abcdef.tmp.bak"));

    // A '#', a climb with "..", the reserved device name con, and a trailing dot are each refused
    // with NameError. Nothing is added, so the list still shows only a.txt.
    for (const char* name : {"bad#name", "../up.txt", "con.txt", "dir/trailing."}) {
        const auto refused = run(std::string("add pair \"") + name + "\" a.txt");
        EXPECT_EQ(refused.status, 1) << name;
        EXPECT_TRUE(refused.err.starts_with(std::string("qel-archive: cannot add the member \"") +
                                            name + "\" to the pair \"pair.hed\": "))
            << refused.err;
        EXPECT_TRUE(refused.err.ends_with(" (NameError)\n")) << refused.err;
    }
    // a.txt is stored as 4 bytes for 3 original bytes.
    EXPECT_EQ(run("list pair").out, "a.txt\t4\t3\tpacked\n");
}

TEST_F(ArchiveToolTest, PacksAndUnpacksRawStreams) {
    write_file(dir / "in.bin", text("abababab"));
    ASSERT_EQ(run("pack in.bin in.z").status, 0);
    // pack writes a raw stream with no pair around it, and the test pins its exact bytes.
    EXPECT_EQ(file_bytes(dir / "in.z"), test::hex("30 98 A9 00"));
    ASSERT_EQ(run("unpack in.z 9 out.bin").status, 0);
    // Asked for LENGTH 9 from a stream that packed 8 bytes, unpack succeeds and writes 9 bytes,
    // the last being 0x0F.
    EXPECT_EQ(file_bytes(dir / "out.bin"), text("abababab\x0F"));
    EXPECT_EQ(run("unpack in.z many out.bin").status, 2); // LENGTH is not a number
}

} // namespace
} // namespace qel::archive
