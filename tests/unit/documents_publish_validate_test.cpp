/*
 * Tests the `validate` command end to end. Each test writes a JSON file into a fresh temporary
 * directory and calls run_validate with the arguments as string views. String streams stand in for
 * standard output and error, so the exit code and both texts can be checked together. The first
 * argument picks the document kind, `status` or `patchlist`, and the second names the file. Any
 * other argument shape is a usage error.
 */
#include "qel-publish/validate.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace qel::publish {
namespace {

// One run's exit code together with everything it printed to each stream.
struct Run {
    int exit_code;
    std::string out;
    std::string err;
};

// The arguments are taken by value so the strings that the views point into stay alive for the
// whole call.
Run validate(std::vector<std::string> args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_validate(views, out, err);
    return {code, out.str(), err.str()};
}

class ValidateCommand : public ::testing::Test {
protected:
    // Binary mode writes the bytes exactly as given, with no newline translation, so reader
    // positions match the test text; the returned path is passed as the file argument.
    std::string write(const std::string& name, std::string_view content) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Each test gets its own directory, so file names can repeat across tests.
    test::TempDir dir_{"qel-publish-test"};
};

TEST_F(ValidateCommand, PrintsOkAndASummaryForGoodDocuments) {
    const auto status = validate({"status", write("status.json", "{\"Maintenance\": null}\n")});
    EXPECT_EQ(status.exit_code, exit_ok);
    EXPECT_EQ(status.out, "OK\nserver status Maintenance\n");
    EXPECT_EQ(status.err, "");

    // Directories, files and archives are written both as named-member objects and as two-element
    // arrays.
    const auto list = validate({"patchlist", write("patchlist.json", R"({"name": "", "children": [
        {"Directory": {"name": "all", "children": [
            {"File": ["a", "d"]}, {"File": ["b", "d"]},
            {"Directory": ["sub", [{"Archive": ["data", [["m1", "d"], ["m2", "d"], ["m3", "d"]]]}]]},
            {"Archive": ["more", [["m", "d"]]]}
        ]}},
        {"Directory": ["windows-x86", []]}
    ]})")});
    // Counting the tree gives 3 directories (all, sub, windows-x86; the unnamed root is not
    // counted), 2 files (a, b), 2 archives (data, more) and 4 members (m1, m2, m3, m).
    EXPECT_EQ(list.exit_code, exit_ok);
    EXPECT_EQ(list.out, "OK\npatch list with 3 directories, 2 files, 2 archives, 4 archive "
                        "members\n");
}

TEST_F(ValidateCommand, PrintsTheReadersMessageOnFailure) {
    // Names are case-sensitive; on failure stdout stays empty and the reader's message goes to
    // stderr with a trailing newline.
    const auto status = validate({"status", write("status.json", "\"online\"")});
    EXPECT_EQ(status.exit_code, exit_failed);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err,
              "unknown variant `online`, expected `Online` or `Maintenance` at line 1 column 8\n");

    // A valid status is not a patch list.
    const auto list = validate({"patchlist", write("patchlist.json", "\"Online\"")});
    EXPECT_EQ(list.exit_code, exit_failed);
    EXPECT_EQ(list.err,
              "invalid type: string \"Online\", expected struct Directory at line 1 column 8\n");

    // The system's wording differs by platform, so only the presence of the file name is checked.
    const auto missing = validate({"status", (dir_ / "absent.json").string()});
    EXPECT_EQ(missing.exit_code, exit_failed);
    EXPECT_NE(missing.err.find("absent.json"), std::string::npos) << missing.err;
}

TEST_F(ValidateCommand, RejectsBadArgumentsWithUsage) {
    const auto file = write("x.json", "\"Online\"");
    // The four bad shapes are no arguments, a kind without a file, an unknown kind, and one
    // argument too many.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"status"}, {"state", file}, {"status", file, "extra"}}) {
        const auto run = validate(args);
        EXPECT_EQ(run.exit_code, exit_usage);
        EXPECT_NE(run.err.find("qel-publish validate status FILE"), std::string::npos);
    }
}

TEST(PatchListSummary, CountsSingularAndPlural) {
    // A count of exactly 1 takes the singular; every other count, 0 included, takes the plural.
    EXPECT_EQ(patch_list_summary({1, 1, 1, 1}),
              "patch list with 1 directory, 1 file, 1 archive, 1 archive member");
    EXPECT_EQ(patch_list_summary({}),
              "patch list with 0 directories, 0 files, 0 archives, 0 archive members");
    EXPECT_EQ(status_summary(ServerStatus::Online), "server status Online");
}

} // namespace
} // namespace qel::publish
