/*
 * Checks that the worker installs and re-patches an installation whose paths all exceed 260
 * characters, and that a listed file held open by another process is either waited for or reported
 * by name. DeepInstallation grows the folder before the base SetUp runs, so the launcher that
 * SetUp writes lands inside it. Its TearDown clears the tree with a recursive helper. FileInUse
 * has a probe process hold held.txt and waits for its ready signal. It then starts the worker with
 * a chosen in-use patience, and its TearDown keeps trying to delete the held file until the holder
 * lets go.
 */
#include "platform/platform.hpp"
#include "support/zip_builder.hpp"
#include "worker_patch_server.hpp"

#include <qel/archive/archive_store.hpp>
#include <qel/filesys/operations.hpp>

namespace qel::test {
namespace {

// Removes a tree however deep: the standard library's own removal cannot list a deep directory
// on Windows.
void remove_tree(const std::filesystem::path& path) {
    // Depth first: children go before their parent, so the parent is empty when it is removed. A
    // path that cannot be listed, such as a file, is simply removed, and any error there is
    // ignored.
    if (auto entries = filesys::list_directory(path))
        for (const auto& entry : *entries)
            remove_tree(path / entry.name);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Returns the member's bytes, or a bracketed error text from opening the pair name.hed/name.dat or
// from reading the member, so a failed EXPECT_EQ shows the cause.
std::string member_of(const std::filesystem::path& dir, const std::string& archive_name,
                      const std::string& member) {
    auto store =
        archive::ArchiveStore::open({dir / (archive_name + ".hed"), dir / (archive_name + ".dat")});
    if (!store)
        return "<archive " + std::string(archive::to_string(store.error())) + ">";
    auto content = store->read_member(member);
    if (!content)
        return "<" + std::string(archive::to_string(content.error())) + ">";
    return std::string(content->begin(), content->end());
}

// An installation in a folder so deep that every path in it is longer than Windows' classic
// limit of 260 characters.
class DeepInstallation : public PatchServerTest {
protected:
    std::filesystem::path game;

    void SetUp() override {
        game = install.path();
        // Each component adds 48 characters with its separator while the index is one digit. For
        // example, a 40-character root grows to 88, 136, 184, 232, 280 and then 328, so six
        // components are needed.
        for (int i = 0; game.native().size() < 300; ++i)
            game /= "a folder of the player's own with a long name " + std::to_string(i);
        std::filesystem::create_directories(game);
        // This must be reassigned before the base SetUp, which writes the launcher file at this
        // path.
        launcher = game / "launcher.exe";
        PatchServerTest::SetUp();
    }

    void TearDown() override {
        PatchServerTest::TearDown();
        // The whole deep tree goes through remove_tree, because the standard removal cannot list
        // it on Windows.
        remove_tree(install.path());
    }
};

TEST_F(DeepInstallation, AWholeSequenceWorks) {
    ASSERT_GT(launcher.native().size(), 300u);
    // The archive listed as "gfx.old" is expected to be written as the pair gfx.hed/gfx.dat, which
    // member_of opens as "gfx".
    set_base_game(make_zip({{.name = "qel.exe", .content = "game"},
                            {.name = "qel.ini", .content = "[CheckQEL]"},
                            {.name = "data/old.txt", .content = "old"}}));
    set_patch_list({directory(
        "all", {directory("data", {file("old.txt", "new"), directory("sub", {file("x", "x")})}),
                archive("gfx.old", {file("tex\\a.dds", "AAA"), file("b.txt", "BBB")})})});
    start_worker();
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(game / "qel.exe"), "game");
    EXPECT_EQ(read_text(game / "data" / "old.txt"), "new");
    EXPECT_EQ(read_text(game / "data" / "sub" / "x"), "x");
    EXPECT_EQ(member_of(game, "gfx", "tex\\a.dds"), "AAA");
    EXPECT_EQ(member_of(game, "gfx", "b.txt"), "BBB");

    // A changed list: a file replaced and a member replaced in the deep folder.
    set_patch_list({directory(
        "all", {directory("data", {file("old.txt", "newer"), directory("sub", {file("x", "x")})}),
                archive("gfx.old", {file("tex\\a.dds", "CCC"), file("b.txt", "BBB")})})});
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(game / "data" / "old.txt"), "newer");
    EXPECT_EQ(member_of(game, "gfx", "tex\\a.dds"), "CCC");
    // gtest streams the message only on failure, so front() is reached only when there is at least
    // one line.
    EXPECT_EQ(h->console.error_lines().size(), 0u) << h->console.error_lines().front();
}

// A listed file that another program holds open without sharing its deletion (as a virus
// scanner does for a moment) while the walk replaces it.
class FileInUse : public PatchServerTest {
protected:
    std::filesystem::path held = install / "held.txt";

    void SetUp() override {
        PatchServerTest::SetUp();
        write_file(install / "qel.exe", std::string("game"));
        write_file(install / "qel.ini", std::string("[CheckQEL]"));
        write_file(held, std::string("old"));
        set_patch_list({directory("all", {file("held.txt", "new")})});
    }

    // The probe signals that it holds the file by creating the ready file. The test polls up to
    // 400 times at 25 ms, about 10 s, before giving up.
    void hold_for(int milliseconds) {
        const auto ready = install / "holding.txt";
        const std::vector<std::string> arguments{"hold", held.string(),
                                                 std::to_string(milliseconds), ready.string()};
        ASSERT_TRUE(platform::start_detached_process(QEL_TEST_PROBE, arguments));
        for (int i = 0; i < 400 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(std::filesystem::exists(ready));
        std::filesystem::remove(ready);
    }

    // The test's folder goes only once the holder has let go.
    void TearDown() override {
        PatchServerTest::TearDown();
        // While the holder still has the file, removal fails with busy set. The loop retries for
        // up to about 10 s.
        for (int i = 0; i < 400 && std::filesystem::exists(held); ++i) {
            std::error_code busy;
            std::filesystem::remove(held, busy);
            if (busy)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    // Stands in for start_worker so that in_use_patience can be set before the worker thread
    // starts. Pauses are discarded here.
    void start(std::chrono::milliseconds patience) {
        h.emplace(WorkerHarness::create(launcher, server.host(), certs.client_options()));
        h->worker->in_use_patience = patience;
        worker_thread = std::thread([this] {
            run(*h->worker, [](std::chrono::milliseconds) {});
            h->worker.reset();
            worker_done = true;
        });
    }
};

TEST_F(FileInUse, IsReplacedOnceTheOtherProgramLetsGo) {
    // The file is held for 1 s under the launcher's default patience, so the walk is expected to
    // wait it out and then replace the file.
    hold_for(1000);
    start(filesys::launcher_in_use_patience);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(held), "new");
    EXPECT_EQ(h->console.error_lines().size(), 0u) << h->console.error_lines().front();
}

TEST_F(FileInUse, HeldForGoodTheWalkFailsNamingTheFile) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX replaces a file that others hold open";
#endif
    // The file is held for 4 s against a patience of 300 ms, so the worker gives up while it is
    // still held and the content stays "old".
    hold_for(4000);
    start(std::chrono::milliseconds(300));
    events_until_state(WorkerState::Failed);
    EXPECT_EQ(error_lines(1).back(), held.string() + " is in use by another program");
    EXPECT_EQ(read_text(held), "old");
}

} // namespace
} // namespace qel::test
