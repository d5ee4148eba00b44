// qel-publish's command-line conventions and how it takes the signing key, on real trees.

#include "qel-publish/build_command.hpp"
#include "qel-publish/keygen_command.hpp"
#include "qel-publish/status_command.hpp"
#include "qel-publish/verify_command.hpp"
#include "support/test_paths.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating means a rewrite replaces earlier content, which the changed-list test relies on.
void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The exit code plus everything the command wrote to stdout and stderr.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

using CommandFunction = int (*)(std::span<const std::string_view>, std::ostream&, std::ostream&);

// The string_view list points into args, which outlives the call.
Outcome run(CommandFunction command, const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out, err;
    const int code = command(views, out, err);
    return {code, out.str(), err.str()};
}

// Each test gets fresh game and base trees, an output directory and a newly generated key pair.
class PublishConventions : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir_ / "game" / "qel.exe", "game");
        write(dir_ / "base" / "qel.exe", "old game");
        // keygen writes the private key to the --out path and prints the public key followed by
        // one newline, which the next line strips.
        const auto made = run(run_keygen, {"--out=" + key_.string()});
        ASSERT_EQ(made.code, exit_ok);
        public_key_ = made.out.substr(0, made.out.size() - 1);
    }

    // Mixes the "--option value" and "--option=value" forms, so every build exercises both.
    std::vector<std::string> trees() const {
        return {"--game", (dir_ / "game").string(), "--base=" + (dir_ / "base").string(),
                "--out=" + out_.string()};
    }

    // key_input is the stream read when --sign is "-"; nullptr passes no stream at all.
    Outcome build(std::vector<std::string> extra, std::istream* key_input = nullptr) {
        auto args = trees();
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string_view> views(args.begin(), args.end());
        std::ostringstream out, err;
        const int code = run_build(views, out, err, BuildHooks{{}, key_input});
        return {code, out.str(), err.str()};
    }

    // The signed release statement, which holds a "release N" line.
    std::string release_text() const {
        return read(out_ / "qelpatch" / "vasta10" / "meta" / "release.txt");
    }

    test::TempDir dir_{"qel-publish-conventions"};
    // dir_ is declared first, so it is already built when key_ and out_ are derived from it.
    fs::path key_ = dir_ / "release.pem";
    fs::path out_ = dir_ / "www";
    std::string public_key_;
};

// Every usage error gives exit_usage and exactly two lines on stderr: the problem prefixed by the
// command's name, then the help command to try.
TEST_F(PublishConventions, UsageErrorsAreOneLineAndPointToHelp) {
    struct Case {
        CommandFunction command;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {run_build,
         {"--game", "g", "--bogus"},
         "qel-publish build: unknown option '--bogus'\n"
         "Try 'qel-publish build --help'\n"},
        {run_build,
         {"--game"},
         "qel-publish build: option '--game' needs a value\n"
         "Try 'qel-publish build --help'\n"},
        {run_build,
         {"--maintenance=yes"},
         "qel-publish build: option '--maintenance' takes no "
         "value\nTry 'qel-publish build --help'\n"},
        {run_build,
         {"--game=g", "stray"},
         "qel-publish build: unexpected argument 'stray'\n"
         "Try 'qel-publish build --help'\n"},
        {run_keygen,
         {"--bogus=1"},
         "qel-publish keygen: unknown option '--bogus'\n"
         "Try 'qel-publish keygen --help'\n"},
        {run_verify,
         {"--public-key"},
         "qel-publish verify: option '--public-key' needs a value\n"
         "Try 'qel-publish verify --help'\n"},
    };
    for (const auto& [command, args, message] : cases) {
        const auto result = run(command, args);
        EXPECT_EQ(result.code, exit_usage) << message;
        EXPECT_EQ(result.err, message);
    }
}

// "--sign -" reads the private key from key_text rather than from a file.
TEST_F(PublishConventions, TakesTheKeyFromStandardInputAndRefusesOneOthersCanRead) {
    std::istringstream key_text(read(key_));
    const auto from_input = build({"--sign", "-", "--release=7"}, &key_text);
    ASSERT_EQ(from_input.code, exit_ok) << from_input.err;
    EXPECT_NE(release_text().find("release 7\n"), std::string::npos);

    // Text that is not an unencrypted PEM private key fails with exit_failed and a single-line
    // message.
    std::istringstream not_a_key("hello\n");
    const auto refused = build({"--sign=-"}, &not_a_key);
    EXPECT_EQ(refused.code, exit_failed);
    EXPECT_EQ(
        refused.err,
        "qel-publish build: the key on standard input is not an unencrypted PEM private key\n");

#ifndef _WIN32
    // POSIX only: once the group can read the key file, the build refuses it.
    fs::permissions(key_, fs::perms::group_read, fs::perm_options::add);
    const auto readable = build({"--sign", key_.string()});
    EXPECT_EQ(readable.code, exit_failed);
    EXPECT_EQ(readable.err, "qel-publish build: the signing key \"" + key_.string() +
                                "\" can be read by its group or by others; make it readable by "
                                "its owner only (chmod 600)\n");
#endif
    // A missing key file fails with the path in quotes, then ": " and the system's reason.
    const auto missing = build({"--sign", (dir_ / "missing.pem").string()});
    EXPECT_EQ(missing.code, exit_failed);
    // The system's reason follows the path.
    const auto reason_at = missing.err.find((dir_ / "missing.pem").string() + "\": ");
    EXPECT_NE(reason_at, std::string::npos) << missing.err;
    // With the path starting at reason_at, the closing quote, colon and space take three positions
    // after it, so a size above reason_at plus path length plus 4 means at least two characters of
    // reason.
    EXPECT_GT(missing.err.size(), reason_at + (dir_ / "missing.pem").string().size() + 4)
        << missing.err;
    // Every failed build above left the tree from the "release 7" build in place.
    EXPECT_NE(release_text().find("release 7\n"), std::string::npos) << "nothing swapped in";
}

// With the clock at, say, 1000 seconds, the first build publishes release 4600, and the next build
// without --release must publish 4601, not the clock's value.
TEST_F(PublishConventions, TheDefaultReleaseNumberFollowsTheLastOneWhenThatIsAhead) {
    // A number ahead of the clock (as after two builds in one second): the next one follows it.
    const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       3600;
    ASSERT_EQ(build({"--sign", key_.string(), "--release", std::to_string(ahead)}).code, exit_ok);
    const auto next = build({"--sign", key_.string()});
    ASSERT_EQ(next.code, exit_ok) << next.err;
    EXPECT_NE(release_text().find("release " + std::to_string(ahead + 1) + "\n"), std::string::npos)
        << release_text();
}

// Switching status rewrites only status.json: the patch list and release statement stay
// byte-identical, and verify with the public key still accepts the tree.
TEST_F(PublishConventions, StatusSwitchesOnlyTheStatusDocumentOfASignedTree) {
    ASSERT_EQ(build({"--sign", key_.string(), "--release", "5"}).code, exit_ok);
    const auto server = out_ / "qelpatch" / "vasta10";
    const auto list = read(server / "meta" / "patchlist.json");
    const auto statement = release_text();

    const auto down = run(run_status, {"maintenance", "--out", out_.string()});
    ASSERT_EQ(down.code, exit_ok) << down.err;
    EXPECT_EQ(read(server / "meta" / "status.json"), "\"Maintenance\"\n");
    EXPECT_EQ(read(server / "meta" / "patchlist.json"), list);
    EXPECT_EQ(release_text(), statement);
    // The status word may come before or after --out.
    ASSERT_EQ(run(run_status, {"--out=" + out_.string(), "online"}).code, exit_ok);
    EXPECT_EQ(read(server / "meta" / "status.json"), "\"Online\"\n");
    EXPECT_EQ(run(run_verify, {"--public-key", public_key_, out_.string()}).code, exit_ok);
    // No temporary file with the ".qel-" prefix is left in meta.
    for (const auto& entry : fs::directory_iterator(server / "meta"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-")) << entry.path();

    // An unknown status word is a usage error with the help line.
    EXPECT_EQ(run(run_status, {"sleeping", "--out", out_.string()}).err,
              "qel-publish status: the status is online or maintenance, not 'sleeping'\n"
              "Try 'qel-publish status --help'\n");
    // Without a published tree, status fails and creates no directory.
    const auto nothing = run(run_status, {"online", "--out", (dir_ / "empty").string()});
    EXPECT_EQ(nothing.code, exit_failed);
    EXPECT_NE(nothing.err.find("publish the tree with qel-publish build first"), std::string::npos)
        << nothing.err;
    EXPECT_FALSE(fs::exists(dir_ / "empty"));
}

// The first build lists every published path: content paths sorted and URL-encoded (a space
// becomes %20), then patchlist.json and status.json last.
TEST_F(PublishConventions, ChangedListNamesWhatToPurgeDocumentsLast) {
    write(dir_ / "game" / "data" / "a b.txt", "one");
    write(dir_ / "game" / "data" / "gone.txt", "soon removed");
    write(dir_ / "game" / "data" / "same.txt", "same");
    const auto list = dir_ / "changed.txt";
    ASSERT_EQ(build({"--changed-list", list.string()}).code, exit_ok);
    // The file written below holds one line per path, each ending in a newline.
    EXPECT_EQ(read(list), "base/vasta10.zip\npatch/all/data/a%20b.txt\npatch/all/data/gone.txt\n"
                          "patch/all/data/same.txt\npatch/all/qel.exe\nmeta/patchlist.json\n"
                          "meta/status.json\n");

    write(dir_ / "game" / "data" / "a b.txt", "two");
    fs::remove(dir_ / "game" / "data" / "gone.txt");
    const auto again = build({"--changed-list=" + list.string()});
    ASSERT_EQ(again.code, exit_ok) << again.err;
    // After one change and one removal, only those two paths and the patch list appear; unchanged
    // files, the base zip and the unchanged status are left out.
    EXPECT_EQ(read(list),
              "patch/all/data/a%20b.txt\npatch/all/data/gone.txt\nmeta/patchlist.json\n");

    // A changed list placed inside the output directory is refused.
    const auto inside = build({"--changed-list", (out_ / "changed.txt").string()});
    EXPECT_EQ(inside.code, exit_failed);
    EXPECT_NE(inside.err.find("lies inside the output directory"), std::string::npos) << inside.err;
}

// By default the build ends with exactly one summary line on stderr, counting published files and
// archive members and naming the target directory.
TEST_F(PublishConventions, EndsWithASummaryLineOrSaysNothingWhenQuiet) {
    const auto loud = build({});
    ASSERT_EQ(loud.code, exit_ok);
    EXPECT_TRUE(loud.err.starts_with("qel-publish: published 1 file, 0 archive members and the "
                                     "base game, "))
        << loud.err;
    EXPECT_NE(loud.err.find(" in all, to \"" + (out_ / "qelpatch").string() + "\" in "),
              std::string::npos)
        << loud.err;
    EXPECT_EQ(std::count(loud.err.begin(), loud.err.end(), '\n'), 1) << loud.err;

    // --quiet writes nothing on success, yet a failure still returns exit_failed.
    const auto quiet = build({"--quiet", "--sign", key_.string()});
    ASSERT_EQ(quiet.code, exit_ok);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(build({"--quiet", "--sign", (dir_ / "missing.pem").string()}).code, exit_failed);
}

} // namespace
} // namespace qel::publish
