/*
 * Tests for play on a worker harness. With qel.exe present, play reports two progress events,
 * pauses once for 3000 ms and starts that program with /launch from the installation directory.
 * With qel.exe missing, it reports a failed state and an error, never pauses, and writes one
 * console error line. The fixture restores the current directory after each test, because play
 * changes it.
 */
#include "support/test_paths.hpp"
#include "support/worker_harness.hpp"
#include "worker/worker_sequence.hpp"

#include <gtest/gtest.h>
#include <qel/filesys/whole_file.hpp>
#include <thread>

namespace qel {
namespace {

// start_game changes the process's current directory; other tests must not notice.
class StartGame : public ::testing::Test {
protected:
    // Runs even when a test fails, so the directory saved when the fixture was built is always
    // restored.
    void TearDown() override { std::filesystem::current_path(saved_); }
    std::filesystem::path saved_ = std::filesystem::current_path();
};

// Polls up to 200 times at 50 ms, about 10 s, for the started program's file. The file counts only
// once its last byte is a newline, so a half-written file is not taken; on timeout the result is
// an empty string.
std::string wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 200; ++i) {
        if (auto bytes = filesys::read_whole_file(file);
            bytes && !bytes->empty() && bytes->back() == '\n')
            return std::string(bytes->begin(), bytes->end());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

TEST_F(StartGame, StartsTheGameWithLaunchFromTheInstallationDirectory) {
    // The directory name holds spaces, so the start must keep the path in one piece.
    test::TempDir dir("qel game dir");
    std::filesystem::copy_file(QEL_TEST_LAUNCHER, dir / "qel.exe");
    auto h = test::WorkerHarness::create(dir / "launcher.exe");
    std::vector<std::chrono::milliseconds> pauses;
    // Each requested pause is recorded instead of being waited for, so the 3000 ms can be checked
    // below.
    EXPECT_EQ(play(*h.worker, [&](auto d) { pauses.push_back(d); }), qel::GameStart::Started);
    EXPECT_EQ(h.drain_events(), (std::vector<WorkerEvent>{
                                    WorkerEvent::Progress{"Starting game...", 1.0f},
                                    WorkerEvent::Progress{"Game has started!", 1.0f},
                                }));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
    // The started program writes its arguments and its current directory. The canonical form is
    // compared so that a directory reached through a symbolic link still matches.
    EXPECT_EQ(wait_for_file(dir / "game-run.txt"),
              "args:/launch\ncwd:" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_F(StartGame, AMissingGameIsReportedAndTheWorkerGoesOn) {
    // No qel.exe is copied into this directory, so the launch itself fails.
    test::TempDir dir;
    auto h = test::WorkerHarness::create(dir / "launcher.exe");
    ASSERT_TRUE(h.commands.send(GuiCommand::Play));
    bool paused = false;
    EXPECT_EQ(play(*h.worker, [&](auto) { paused = true; }), qel::GameStart::Failed);
    EXPECT_EQ(h.drain_events(), (std::vector<WorkerEvent>{
                                    WorkerEvent::Progress{"Starting game...", 1.0f},
                                    WorkerEvent::State{WorkerState::Failed},
                                    WorkerEvent::Error{"Failed to launch the game"},
                                }));
    EXPECT_FALSE(paused);
    // The console gets exactly one error line, carrying the launch failure's cause after the fixed
    // prefix.
    auto lines = h.console.error_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Failed to launch game: ")) << lines[0];
}

} // namespace
} // namespace qel
