// What the next run finds after a failure: a half-unpacked game, a staged launcher no longer
// wanted, our own temporary files, another launcher at work on the same installation.

#include "platform/platform.hpp"
#include "steps/installation_lock.hpp"
#include "support/zip_builder.hpp"
#include "worker_patch_server.hpp"

#include <qel/archive/archive_store.hpp>
#include <qel/filesys/unique_name.hpp>

namespace qel::test {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Recovery : public PatchServerTest {
protected:
    void install_game() {
        write_file(install / "qel.exe", std::string("game"));
        write_file(install / "qel.ini", std::string("[CheckQEL]"));
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests())
            paths.push_back(request.path.substr(prefix.size()));
        return paths;
    }
};

// The game's executable comes last and says that the game is installed: one that failed its
// check must not stand there, or no later run would install the game again.
TEST_F(Recovery, AGameExecutableThatFailsItsCheckIsNeverInstalled) {
    auto zip = make_zip({{.name = "data/a.txt", .content = "a"},
                         {.name = "qel.exe", .content = "the game", .method = zip_deflate}});
    corrupt_crc(zip, "qel.exe");
    set_base_game(zip);
    set_patch_list({directory("all", {file("qel.exe", "the game")})});
    start_worker();
    EXPECT_EQ(outline(events_until_state(WorkerState::Failed)).back(), state(WorkerState::Failed));
    EXPECT_EQ(error_lines(1), Lines{"CRC error"});
    EXPECT_FALSE(std::filesystem::exists(install / "qel.exe"));
    EXPECT_EQ(names_in(install.path()), (Lines{"data", "launcher.exe", "qel-launcher.lock"}));

    set_base_game(make_zip({{.name = "data/a.txt", .content = "a"},
                            {.name = "qel.exe", .content = "the game"},
                            {.name = "qel.ini", .content = "[CheckQEL]"}}));
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "qel.exe"), "the game");
    const auto paths = requests();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "base/vasta10.zip"), 2);
}

// A sequence that staged a new launcher (its platform done) and then failed in the next
// platform, then a list whose launcher is the running one again: the staged file is gone, so
// nothing may try to start it.
TEST_F(Recovery, AStagedLauncherNoLongerListedIsForgotten) {
    install_game();
    set_patch_list({directory("all", {file("launcher.exe", "a newer launcher")}),
                    directory("windows-x86", {file("missing.txt", "not on the server")})});
    std::filesystem::remove(tree / "patch" / "windows-x86" / "missing.txt");
    start_worker();
    events_until_state(WorkerState::Failed);
    EXPECT_TRUE(std::filesystem::exists(install / "launcher.exe.vqelupdate"));

    set_patch_list({directory("all", {file("launcher.exe", "the running launcher")}),
                    directory("windows-x86", {file("missing.txt", "now there")})});
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    // No start of a launcher that is not there: the worker waits for PLAY.
    EXPECT_FALSE(next_event(std::chrono::milliseconds(500)));
    EXPECT_EQ(error_lines(1).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.exe.vqelupdate"));
}

// Temporary files of ours that a killed run left go with the next run that writes their
// directory; names that only look like ours stay. A name near the system's limit is written.
TEST_F(Recovery, LeftoversOfOursGoAndLongNamesAreWritten) {
    install_game();
    const std::string long_name(240, 'n');
    set_patch_list({directory("all", {file("a.txt", "a"), file(long_name, "long"),
                                      directory("sub", {file("b.txt", "b")}),
                                      archive("data", {file("m", "member")})})});
    const std::string ours = ".qel-0123456789abcdef.tmp";
    const Lines users = {".qel-0123456789abcdef.tmp.bak", ".qel-0123456789abcdeX.tmp",
                         "x.qel-0123456789abcdef.tmp", ".qel-0123456789abcdef"};
    std::filesystem::create_directories(install / "sub");
    std::filesystem::create_directories(install / "untouched");
    for (const auto& dir : {install.path(), install / "sub", install / "untouched"}) {
        write_file(dir / ours, std::string("left by a killed run"));
        for (const auto& name : users)
            write_file(dir / name, std::string("the player's"));
    }
    start_worker();
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / long_name), "long");
    for (const auto& dir : {install.path(), install / "sub"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_FALSE(std::filesystem::exists(dir / ours));
        for (const auto& name : users)
            EXPECT_EQ(read_text(dir / name), "the player's") << name;
    }
    // Only directories the run writes are looked at.
    EXPECT_TRUE(std::filesystem::exists(install / "untouched" / ours));
}

// A second launcher on the same installation: refused with its cause while the first holds the
// lock, writing nothing; once the first has ended, RETRY goes through.
TEST_F(Recovery, ASecondLauncherWaitsForTheFirst) {
    set_base_game(make_zip(
        {{.name = "qel.exe", .content = "game"}, {.name = "qel.ini", .content = "[CheckQEL]"}}));
    set_patch_list({directory("all", {file("a.txt", "a")})});
    const auto ready = install / "locked.txt";
    const std::vector<std::string> arguments{"lock", install.path().string(), "3000",
                                             ready.string()};
    ASSERT_TRUE(platform::start_detached_process(QEL_TEST_PROBE, arguments));
    for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(ready));
    std::filesystem::remove(ready);

    start_worker();
    auto failed = outline(events_until_state(WorkerState::Failed));
    EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
              Lines{error(std::string(installation_locked_message))});
    EXPECT_EQ(error_lines(1),
              Lines{(install / installation_lock_name).string() + " is held by another launcher"});
    EXPECT_EQ(names_in(install.path()), (Lines{"launcher.exe", "qel-launcher.lock"}));
    EXPECT_EQ(requests(), Lines{"meta/status.json"});

    // The system lets go of the lock when its holder ends.
    bool released = false;
    for (int i = 0; i < 200 && !released; ++i) {
        released = InstallationLock::take(install.path()).has_value();
        if (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(released);
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "a.txt"), "a");
}

// A lock file renamed away while held (by a list entry of that name, a user, another program)
// must not let a second launcher in beside the first: Windows refuses the rename, and elsewhere
// the holder's lock still covers the installation.
TEST_F(Recovery, ALockFileRenamedAwayStillStopsASecondLauncher) {
    set_patch_list({directory("all", {file("a.txt", "a")})});
    auto held = InstallationLock::take(install.path());
    ASSERT_TRUE(held);
    std::error_code renamed;
    std::filesystem::rename(install / installation_lock_name, install / "moved.lock", renamed);
    start_worker();
    events_until_state(WorkerState::Failed);
    EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
              Lines{error(std::string(installation_locked_message))})
        << (renamed ? "renaming failed: " + renamed.message() : "renamed");
    EXPECT_FALSE(std::filesystem::exists(install / "a.txt"));
    EXPECT_FALSE(InstallationLock::take(install.path()));
}

// What the system says, not "Input/output error".
TEST_F(Recovery, AListedFileThatIsADirectoryIsReportedAsOne) {
    install_game();
    std::filesystem::create_directories(install / "a.txt" / "inside");
    set_patch_list({directory("all", {file("a.txt", "a")})});
    start_worker();
    events_until_state(WorkerState::Failed);
    EXPECT_EQ(error_lines(1), Lines{std::make_error_code(std::errc::is_a_directory).message()});
}

// The game gets the standard streams and nothing else of the launcher: no file, no socket of a
// kept-alive connection, nothing the test process itself holds open.
TEST_F(Recovery, TheGameInheritsNoDescriptors) {
#ifdef _WIN32
    GTEST_SKIP() << "processes are started without inheriting handles (CreateProcessW)";
#endif
    struct RestoreCurrentDirectory {
        std::filesystem::path saved = std::filesystem::current_path();
        ~RestoreCurrentDirectory() { std::filesystem::current_path(saved); }
    } restore;
    std::filesystem::copy_file(QEL_TEST_PROBE, install / "qel.exe");
    write_file(install / "qel.ini", std::string("[CheckQEL]"));
    set_patch_list({directory("all", {file("a.txt", "a"), archive("data", {file("m", "m")})})});
    start_worker();
    events_until_state(WorkerState::Ready);
    press(GuiCommand::Play);
    const auto listed = install / "descriptors.txt";
    for (int i = 0; i < 200 && !std::filesystem::exists(listed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(listed));
    EXPECT_EQ(read_text(listed), "");
}

} // namespace
} // namespace qel::test
