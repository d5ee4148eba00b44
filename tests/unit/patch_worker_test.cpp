#include "support/test_paths.hpp"
#include "support/worker_harness.hpp"
#include "worker/patch_worker.hpp"
#include "worker/worker_sequence.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace qel {
namespace {

using test::WorkerHarness;

const std::string closed_window_line =
    "Could not send message from PatchWorker to GUI: sending on a closed channel";

TEST(PatchWorker, SetStateDiscardsCommandsQueuedBeforeIt) {
    auto h = WorkerHarness::create("/games/qel/launcher.exe");
    // Two quick RETRY presses while a run is busy: the next run's set_state(Busy) drops both.
    ASSERT_TRUE(h.commands.send(GuiCommand::Retry));
    ASSERT_TRUE(h.commands.send(GuiCommand::Retry));
    h.worker->set_state(WorkerState::Busy);
    ASSERT_TRUE(h.commands.send(GuiCommand::Play));
    EXPECT_EQ(h.worker->wait_command(), GuiCommand::Play);
    EXPECT_EQ(h.drain_events(), std::vector<WorkerEvent>{WorkerEvent::State{WorkerState::Busy}});
}

TEST(PatchWorker, ReportFailureShowsTheMessageAndLogsOnlyTheCause) {
    struct Case {
        bool shown_as_error;
        WorkerEvent expected;
    };
    for (const auto& c : {Case{true, WorkerEvent::Error{"Failed to get server status"}},
                          Case{false, WorkerEvent::Status{"Failed to get server status"}}}) {
        auto h = WorkerHarness::create("/games/qel/launcher.exe");
        ASSERT_TRUE(h.commands.send(GuiCommand::Play));
        h.worker->report_failure(
            {"Failed to get server status", "URL request failed: 404 Not Found", c.shown_as_error});
        EXPECT_EQ(h.drain_events(),
                  (std::vector<WorkerEvent>{WorkerEvent::State{WorkerState::Failed}, c.expected}));
        EXPECT_EQ(h.console.error_lines(),
                  std::vector<std::string>{"URL request failed: 404 Not Found"});
        EXPECT_EQ(h.commands.send(GuiCommand::Retry).has_value(), true);
        EXPECT_EQ(h.worker->wait_command(), GuiCommand::Retry) << "the queued Play was discarded";
    }
}

TEST(PatchWorker, EventsToAGoneWindowEachWriteOneLine) {
    auto h = WorkerHarness::create("/games/qel/launcher.exe");
    { auto gone = std::move(h.events); }
    h.worker->send_event(WorkerEvent::Status{"Checking server status"});
    h.worker->set_state(WorkerState::Busy);
    EXPECT_EQ(h.console.error_lines(), std::vector<std::string>(2, closed_window_line));
}

TEST(PatchWorker, WaitCommandOnAClosedChannelReportsIt) {
    auto h = WorkerHarness::create("/games/qel/launcher.exe");
    ASSERT_TRUE(h.commands.send(GuiCommand::Exit));
    { auto gone = std::move(h.commands); }
    EXPECT_EQ(h.worker->wait_command(), GuiCommand::Exit);
    EXPECT_EQ(h.worker->wait_command(), std::nullopt);
    EXPECT_EQ(h.console.error_lines(), std::vector<std::string>{"receiving on a closed channel"});
}

TEST(PatchWorker, DestructionTellsTheWindowToClose) {
    auto h = WorkerHarness::create("/games/qel/launcher.exe");
    h.worker.reset();
    EXPECT_EQ(h.drain_events(),
              std::vector<WorkerEvent>{WorkerEvent::State{WorkerState::CloseWindow}});
    EXPECT_EQ(h.events.try_receive().error(), TryReceiveError::Closed);
}

// A step that throws (here the self-update's pause between two copy attempts, as an allocation
// or a conversion deep in a library might) fails like any step: Failed, a message, RETRY.
TEST(WorkerRun, AnExceptionFromAStepIsReportedAsAFailure) {
    test::TempDir dir;
    std::ofstream(dir / "L.exe.vqelupdate") << "new launcher";
    // A folder in the target's place: the copy fails, and the pause before the retry throws.
    std::filesystem::create_directories(dir / "L.exe" / "busy");
    auto h = WorkerHarness::create(dir / "L.exe.vqelupdate");
    std::atomic<bool> done = false;
    std::thread worker([&] {
        run(*h.worker, [](std::chrono::milliseconds) { throw std::runtime_error("pause broke"); });
        done = true;
    });
    std::vector<WorkerEvent> events;
    for (int i = 0; i < 500 && events.size() < 3; ++i) {
        if (auto event = h.events.try_receive())
            events.push_back(*std::move(event));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(events, (std::vector<WorkerEvent>{WorkerEvent::State{WorkerState::Busy},
                                                WorkerEvent::State{WorkerState::Failed},
                                                WorkerEvent::Error{"Unexpected error"}}));
    // The worker waits for the player; closing the window ends it (a press that meets the
    // state change is dropped, so repeat it).
    while (!done) {
        (void)h.commands.send(GuiCommand::Exit);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    EXPECT_EQ(h.console.error_lines(), std::vector<std::string>{"pause broke"});
}

} // namespace
} // namespace qel
