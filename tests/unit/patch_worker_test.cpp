#include "support/worker_harness.hpp"
#include "worker/patch_worker.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace qel
