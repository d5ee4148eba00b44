// Game trees that qel-publish build must refuse, on real directories: each refusal exits with 1,
// names the path and why, and leaves the published tree and the output directory as they were.

#include "qel-publish/build_command.hpp"
#include "qel-publish/keygen_command.hpp"
#include "qel/archive/archive_store.hpp"
#include "support/test_paths.hpp"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every entry below `root` (links not followed) with the content of the regular files.
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(root))
        return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().lexically_relative(root).generic_string();
        entries[name] = entry.is_regular_file() ? read(entry.path()) : "<dir>";
    }
    return entries;
}

struct Outcome {
    int code;
    std::string err;
};

class PublishRefusals : public ::testing::Test {
public:
    void SetUp() override {
        write(game_ / "qel.exe", "game");
        write(game_ / "data" / "a.txt", "hello");
        write(base_ / "qel.exe", "old game");
        write(base_ / "qel.ini", "[Game]\r\n");
        ASSERT_EQ(build().code, exit_ok);
    }

    Outcome build(std::vector<std::string> extra = {}, fs::path out = {},
                  const Progress::StopSignal& stop = {}) {
        if (out.empty())
            out = out_;
        std::vector<std::string> args{"--game",       game_.string(), "--base",
                                      base_.string(), "--out",        out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::vector<std::string_view> views(args.begin(), args.end());
        std::ostringstream out_stream, err;
        const int code = run_build(views, out_stream, err, BuildHooks{stop});
        return {code, err.str()};
    }

    void make_key(const fs::path& file) {
        fs::create_directories(file.parent_path());
        const std::vector<std::string> args{"--out", file.string()};
        const std::vector<std::string_view> views(args.begin(), args.end());
        std::ostringstream out, err;
        ASSERT_EQ(run_keygen(views, out, err), exit_ok) << err.str();
    }

    void add_member(const std::string& name, std::string_view content) {
        auto store = archive::ArchiveStore::open(
                         archive::archive_paths_appending_extensions(game_ / "world"))
                         .value();
        ASSERT_TRUE(
            store.add_member(name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                             content.size())));
        ASSERT_TRUE(store.save());
    }

    test::TempDir dir_{"qel-publish-refusals"};
    fs::path game_ = dir_ / "game";
    fs::path base_ = dir_ / "base";
    fs::path out_ = dir_ / "out";
};

struct HostileTree {
    std::string name;
    std::function<void(PublishRefusals&, std::vector<std::string>& args, fs::path& out)> make;
    std::vector<std::string> expected; // pieces of the message
};

TEST_F(PublishRefusals, RefuseHostileTreesAndLeaveEverythingAsItWas) {
    const auto& game = game_;
    const auto& base = base_;
    const auto& dir = dir_;
    std::vector<HostileTree> cases{
        {"output inside the game",
         [&](auto&, auto&, fs::path& out) { out = game / "www"; },
         {"\"" + (game / "www").string() + "\"", "lies inside the game directory",
          "every release would publish the one before"}},
        {"game inside the output",
         [&](auto&, auto&, fs::path& out) { out = dir.path(); },
         {"the game directory \"" + game.string() + "\" lies inside the output directory"}},
        {"output is the base",
         [&](auto&, auto&, fs::path& out) { out = base; },
         {"lies inside the base game directory"}},
        {"the launcher's lock",
         [&](auto&, auto&, auto&) { write(game / "qel-launcher.lock", ""); },
         {(game / "qel-launcher.lock").string(), "one of the launcher's own files"}},
        {"a temporary left by a killed qel-archive",
         [&](auto&, auto&, auto&) { write(game / "data" / ".qel-0123456789abcdef.tmp", "x"); },
         {(game / "data" / ".qel-0123456789abcdef.tmp").string(),
          "one of the launcher's own files"}},
        {"the release record in the base, in capitals",
         [&](auto&, auto&, auto&) { write(base / "QEL-LAUNCHER.RELEASE", "1"); },
         {(base / "QEL-LAUNCHER.RELEASE").string(), "one of the launcher's own files"}},
        {"windows tree inside the game",
         [&](auto&, auto& args, auto&) {
             write(game / "win" / "dinput.dll", "dll");
             args = {"--game-windows-x86", (game / "win").string()};
         },
         {"the windows-x86 game directory", "lie inside one another"}},
        {"ini in the windows tree",
         [&](auto&, auto& args, auto&) {
             write(dir / "win" / "QEL.ini", "[Game]\r\n");
             args = {"--game-windows-x86", (dir / "win").string()};
         },
         {(dir / "win" / "QEL.ini").string(), "qel.ini belongs in the base game only"}},
        {"game ini",
         [&](auto&, auto&, auto&) { write(game / "Qel.INI", "[Game]\r\n"); },
         {(game / "Qel.INI").string(), "qel.ini belongs in the base game only"}},
        {"key inside the game",
         [&](PublishRefusals& self, auto& args, auto&) {
             self.make_key(game / "keys" / "release.pem");
             args = {"--sign", (game / "keys" / "release.pem").string()};
         },
         {"the signing key", "lies inside the game directory", "keep it off the patch server"}},
        {"key inside the base",
         [&](PublishRefusals& self, auto& args, auto&) {
             self.make_key(base / "release.pem");
             args = {"--sign", (base / "release.pem").string()};
         },
         {"lies inside the base game directory"}},
        {"key inside the output",
         [&](PublishRefusals& self, auto& args, fs::path& out) {
             out = dir / "other-out";
             self.make_key(out / "release.pem");
             args = {"--sign", (out / "release.pem").string()};
         },
         {"lies inside the output directory"}},
        {"private key in the game",
         [&](auto&, auto&, auto&) {
             write(game / "data" / "deploy", "\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n");
         },
         {(game / "data" / "deploy").string(), "begins with a PEM private-key header"}},
        {"private key in the base",
         [&](auto&, auto&, auto&) {
             write(base / "server.key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n");
         },
         {(base / "server.key").string(), "PEM private-key header"}},
        {"private key as an archive member",
         [&](PublishRefusals& self, auto&, auto&) {
             self.add_member("conf/key.pem", "-----BEGIN PRIVATE KEY-----\nMC4C\n");
         },
         {"member \"conf/key.pem\"", "PEM private-key header"}},
#ifndef _WIN32
        // Windows cannot hold such trees: its names ignore letter case.
        {"letter case",
         [&](auto&, auto&, auto&) { write(game / "data" / "A.txt", "other"); },
         {(game / "data" / "A.txt").string(), (game / "data" / "a.txt").string(),
          "differ only in letter case"}},
        {"case of directories",
         [&](auto&, auto&, auto&) { write(game / "DATA" / "b.txt", "b"); },
         {"differ only in letter case"}},
        {"link outside",
         [&](auto&, auto&, auto&) { fs::create_directory_symlink("/etc", game / "etc"); },
         {(game / "etc").string(), "the symbolic link leads outside the game directory",
          "(to \"/etc\")"}},
        {"link to a file outside",
         [&](auto&, auto&, auto&) {
             write(dir / "secret.txt", "s");
             fs::create_symlink(dir / "secret.txt", game / "data" / "s.txt");
         },
         {(game / "data" / "s.txt").string(), "leads outside the game directory"}},
        {"link outside the base",
         [&](auto&, auto&, auto&) { fs::create_directory_symlink("/etc", base / "etc"); },
         {(base / "etc").string(), "leads outside the base game directory"}},
        {"dangling link",
         [&](auto&, auto&, auto&) { fs::create_symlink("nothing", game / "gone"); },
         {(game / "gone").string(), "the symbolic link dangles (No such file or directory)"}},
        {"link loop",
         [&](auto&, auto&, auto&) { fs::create_symlink("loop", game / "loop"); },
         {(game / "loop").string(), "the symbolic link loops (Too many levels of symbolic links)"}},
        {"link to a directory that holds it",
         [&](auto&, auto&, auto&) { fs::create_directory_symlink("..", game / "data" / "up"); },
         {(game / "data" / "up").string(), "the link loops"}},
        {"link with a name too long",
         [&](auto&, auto&, auto&) { fs::create_symlink(std::string(300, 'x'), game / "long"); },
         {(game / "long").string(), "cannot follow the symbolic link: File name too long"}},
        {"FIFO",
         [&](auto&, auto&, auto&) { ASSERT_EQ(mkfifo((game / "data" / "pipe").c_str(), 0600), 0); },
         {(game / "data" / "pipe").string(), "neither a regular file nor a directory (a FIFO)"}},
        {"base is a file",
         [&](auto&, auto&, auto&) {
             fs::remove_all(base);
             write(base, "x");
         },
         {"\"" + base.string() + "\" is not a directory"}},
#endif
    };

    const auto published = listing(out_);
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        // Each case starts from the good trees of SetUp.
        const auto saved = dir_ / "saved";
        fs::remove_all(saved);
        fs::create_directories(saved);
        fs::copy(game_, saved / "game", fs::copy_options::recursive);
        fs::copy(base_, saved / "base", fs::copy_options::recursive);

        std::vector<std::string> args;
        fs::path out;
        hostile.make(*this, args, out);
        const auto out_before = listing(out.empty() ? out_ : out);
        const auto run = build(args, out);
        EXPECT_EQ(run.code, exit_failed) << run.err;
        EXPECT_TRUE(run.err.starts_with("qel-publish build: ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const auto& piece : hostile.expected)
            EXPECT_NE(run.err.find(piece), std::string::npos) << piece << "\n" << run.err;
        EXPECT_EQ(listing(out_), published) << "nothing is swapped in, nothing is left";
        if (!out.empty() && out != dir_.path()) {
            EXPECT_EQ(listing(out), out_before);
        }

        if (!out.empty() && out != dir_.path())
            fs::remove_all(out);
        fs::remove_all(game_);
        fs::remove_all(base_);
        fs::rename(saved / "game", game_);
        fs::rename(saved / "base", base_);
    }
    EXPECT_EQ(build().code, exit_ok) << "the good trees still publish";
}

#ifndef _WIN32
TEST_F(PublishRefusals, PublishesLinksThatStayInsideTheTreeAsWhatTheyName) {
    fs::create_symlink("data/a.txt", game_ / "alias.txt");
    fs::create_directory_symlink("data", game_ / "more");
    fs::create_symlink("qel.exe", base_ / "game.exe");
    const auto run = build();
    ASSERT_EQ(run.code, exit_ok) << run.err;
    const auto files = listing(out_ / "qelpatch" / "vasta10" / "patch" / "all");
    EXPECT_EQ(files.at("alias.txt"), "hello");
    EXPECT_EQ(files.at("more/a.txt"), "hello");
    EXPECT_TRUE(fs::is_regular_file(
        fs::symlink_status(out_ / "qelpatch" / "vasta10" / "patch" / "all" / "alias.txt")));
}
#endif

TEST_F(PublishRefusals, AStopRequestRemovesTheNewTreeAndLeavesTheOldOne) {
    const auto published = listing(out_);
    for (int stop_at : {1, 3, 6}) {
        SCOPED_TRACE(stop_at);
        int asked = 0;
        const auto run = build({}, {}, [&] { return ++asked >= stop_at ? SIGINT : 0; });
        EXPECT_EQ(run.code, 128 + SIGINT);
        EXPECT_EQ(run.err, "qel-publish build: interrupted; the new tree was removed\n");
        EXPECT_EQ(listing(out_), published);
    }
}

TEST_F(PublishRefusals, RemovesTreesThatAnInterruptedBuildLeft) {
    write(out_ / ".qel-0123456789abcdef.publish" / "qelpatch" / "x", "staged");
    write(out_ / ".qel-fedcba9876543210.publish-old" / "qelpatch" / "y", "old");
    write(out_ / ".qel-0123456789abcdef.other" / "z", "not ours to remove");
    const auto run = build();
    ASSERT_EQ(run.code, exit_ok) << run.err;
    EXPECT_NE(run.err.find("removed \"" + (out_ / ".qel-0123456789abcdef.publish").string() +
                           "\", left by an interrupted build"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out_ / ".qel-0123456789abcdef.publish"));
    EXPECT_FALSE(fs::exists(out_ / ".qel-fedcba9876543210.publish-old"));
    EXPECT_TRUE(fs::exists(out_ / ".qel-0123456789abcdef.other" / "z"));
}

} // namespace
} // namespace qel::publish
