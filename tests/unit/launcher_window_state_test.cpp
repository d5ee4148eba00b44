/*
 * Drives a LauncherWindow through the channels it is built from, with no worker thread. The
 * fixture keeps the worker's ends, queues WorkerEvents for drain_events to apply, and collects the
 * GuiCommands that button presses and window teardown send. Tests read back status, button, close
 * request and the captured console, including after either channel closes. Each case builds a
 * fresh fixture, so no state carries over.
 */
#include "support/printers.hpp"
#include "support/worker_harness.hpp"
#include "ui/window_state.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Found by argument-dependent lookup, so it must live in the type's namespace.
static void PrintTo(const Status& s, std::ostream* os) {
    *os << "Status{" << static_cast<int>(s.kind) << ", \"" << s.text << "\", " << s.fraction << "}";
}

namespace {

using test::CapturedConsole;

// Expected console error line, once per command sent after the command receiver is gone; the Exit
// sent at teardown produces it too.
const std::string gone_worker_line =
    "Could not send message from GUI to PatchWorker: sending on a closed channel";

// The worker's ends of both channels plus a window built from the other ends.
struct WindowFixture {
    // Both worker ends are optional so a test can reset them and close the matching channel, as a
    // worker that exits would.
    std::optional<Sender<WorkerEvent>> events;
    std::optional<Receiver<GuiCommand>> commands;
    CapturedConsole console;
    // Held by pointer so a test can destroy the window and see the Exit command it sends at
    // teardown.
    std::unique_ptr<LauncherWindow> window;

    WindowFixture() {
        // The window gets the command sender and the event receiver, and the fixture keeps the
        // opposite ends; the version string passed below is what version_text reports.
        auto [command_sender, command_receiver] = make_channel<GuiCommand>();
        auto [event_sender, event_receiver] = make_channel<WorkerEvent>();
        events.emplace(std::move(event_sender));
        commands.emplace(std::move(command_receiver));
        window =
            std::make_unique<LauncherWindow>(std::move(command_sender), std::move(event_receiver),
                                             "1.0.1-abc1234", console.console());
    }

    // Queues the whole batch before any drain, so one drain_events sees all of it; a failed ASSERT
    // ends only this helper but still fails the test.
    void send(std::vector<WorkerEvent> batch) {
        for (auto& event : batch)
            ASSERT_TRUE(events->send(std::move(event)));
    }

    // Non-blocking drain of everything sent so far; because it empties the channel, a later call
    // sees only commands sent after it.
    std::vector<GuiCommand> sent_commands() {
        std::vector<GuiCommand> out;
        while (auto command = commands->try_receive())
            out.push_back(*command);
        return out;
    }
};

TEST(LauncherWindowState, StartsWaitingForThePatchServer) {
    WindowFixture f;
    EXPECT_EQ(f.window->status(), (Status{StatusKind::Plain, "Waiting for patch server..."}));
    EXPECT_EQ(f.window->action_button(), ActionButton::Wait);
    EXPECT_EQ(f.window->version_text(), "1.0.1-abc1234");
    EXPECT_EQ(f.window->bottom_panel_fill(), (Rgba{0, 0, 0, 240}));
    EXPECT_FALSE(f.window->close_requested());
}

// One frame's drain of a batch of events; only the state after the last one counts.
TEST(LauncherWindowState, DrainAppliesEveryQueuedEventInOrder) {
    using E = WorkerEvent;
    // Each batch is queued whole and drained once; status and button are checked only after its
    // last event.
    struct Case {
        const char* name;
        std::vector<WorkerEvent> batch;
        Status status;
        ActionButton button;
    };
    const Status waiting{StatusKind::Plain, "Waiting for patch server..."};
    // What a Ready state puts up, replacing any status shown; Busy and Failed states leave the
    // status as it was.
    const Status ready{StatusKind::Progress, "Ready!", 1.0f};
    const std::vector<Case> cases = {
        {"error",
         {E::Error{"Failed to get server status"}},
         {StatusKind::Error, "Failed to get server status"},
         ActionButton::Wait},
        {"progress",
         {E::Progress{"Downloading patch info (1 KiB / 2 KiB)", 0.5f}},
         {StatusKind::Progress, "Downloading patch info (1 KiB / 2 KiB)", 0.5f},
         ActionButton::Wait},
        {"status",
         {E::Status{"Server is online"}},
         {StatusKind::Plain, "Server is online"},
         ActionButton::Wait},
        {"ready", {E::State{WorkerState::Ready}}, ready, ActionButton::Play},
        {"busy keeps the status", {E::State{WorkerState::Busy}}, waiting, ActionButton::Wait},
        {"failed keeps the status", {E::State{WorkerState::Failed}}, waiting, ActionButton::Retry},
        {"progress then ready",
         {E::Progress{"Checking files", 0.25f}, E::State{WorkerState::Ready}},
         ready,
         ActionButton::Play},
        {"ready then busy",
         {E::State{WorkerState::Ready}, E::State{WorkerState::Busy}},
         ready,
         ActionButton::Wait},
        {"error then failed",
         {E::Error{"Failed to get patch list"}, E::State{WorkerState::Failed}},
         {StatusKind::Error, "Failed to get patch list"},
         ActionButton::Retry},
        {"maintenance as plain status with retry",
         {E::State{WorkerState::Failed}, E::Status{"Server is down for maintenance"}},
         {StatusKind::Plain, "Server is down for maintenance"},
         ActionButton::Retry},
        {"a new status replaces the text entirely",
         {E::Error{"a long text that must not survive"}, E::Status{"short"}},
         {StatusKind::Plain, "short"},
         ActionButton::Wait},
        {"ready replaces any status",
         {E::Error{"Failed"}, E::State{WorkerState::Ready}},
         ready,
         ActionButton::Play},
    };
    // A fresh fixture per case keeps one batch's state from reaching the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        f.send(c.batch);
        f.window->drain_events();
        EXPECT_EQ(f.window->status(), c.status);
        EXPECT_EQ(f.window->action_button(), c.button);
        EXPECT_FALSE(f.window->close_requested());
        EXPECT_TRUE(f.sent_commands().empty()) << "events never answer the worker";
    }
}

TEST(LauncherWindowState, ButtonFollowsTheLastWorkerStateFromAnyButton) {
    // Every ordered pair of the three states, nine in all, including a state followed by itself:
    // the button depends only on the last state.
    const std::vector<std::pair<WorkerState, ActionButton>> to = {
        {WorkerState::Ready, ActionButton::Play},
        {WorkerState::Busy, ActionButton::Wait},
        {WorkerState::Failed, ActionButton::Retry}};
    for (const auto& [from_state, from_button] : to) {
        for (const auto& [state, button] : to) {
            WindowFixture f;
            f.send({WorkerEvent::State{from_state}});
            f.window->drain_events();
            ASSERT_EQ(f.window->action_button(), from_button);
            f.send({WorkerEvent::State{state}});
            f.window->drain_events();
            EXPECT_EQ(f.window->action_button(), button)
                << name_of(from_state) << " then " << name_of(state);
        }
    }
}

TEST(LauncherWindowState, ClicksSendTheButtonsCommandEveryTime) {
    WindowFixture f;
    f.window->press_action_button();
    EXPECT_TRUE(f.sent_commands().empty()) << "WAIT takes no clicks";

    f.send({WorkerEvent::State{WorkerState::Ready}});
    f.window->drain_events();
    f.window->press_action_button();
    f.window->press_action_button();
    // Each press sends one command, and sent_commands empties the channel, so the later check sees
    // only Retry.
    EXPECT_EQ(f.sent_commands(), (std::vector{GuiCommand::Play, GuiCommand::Play}));
    EXPECT_EQ(f.window->action_button(), ActionButton::Play) << "a click changes no state";

    f.send({WorkerEvent::State{WorkerState::Failed}});
    f.window->drain_events();
    f.window->press_action_button();
    EXPECT_EQ(f.sent_commands(), std::vector{GuiCommand::Retry});
    EXPECT_TRUE(f.console.error_lines().empty());
}

TEST(LauncherWindowState, AGoneWorkerCostsOneLinePerCommandAndNothingElse) {
    WindowFixture f;
    f.send({WorkerEvent::Error{"Failed to get server status"},
            WorkerEvent::State{WorkerState::Failed}});
    // Both channels close after the events were queued; the drain still applies them, showing the
    // error and the Retry button.
    f.events.reset();
    f.commands.reset();
    f.window->drain_events();
    const Status shown = f.window->status();

    // Sending Retry into the closed command channel logs exactly one line and leaves status,
    // button and close request alone.
    f.window->press_action_button();
    EXPECT_EQ(f.console.error_lines(), std::vector{gone_worker_line});
    f.window->drain_events();
    EXPECT_EQ(f.window->status(), shown);
    EXPECT_EQ(f.window->action_button(), ActionButton::Retry);
    EXPECT_FALSE(f.window->close_requested()) << "the window stays open";

    auto console = f.console;
    // Destroying the window sends Exit, which fails the same way and adds a second identical line.
    f.window.reset();
    EXPECT_EQ(console.error_lines(), std::vector(2, gone_worker_line)) << "Exit at teardown too";
}

TEST(LauncherWindowState, CloseWindowRequestsCloseAndDrainingGoesOn) {
    WindowFixture f;
    // CloseWindow sets close_requested and a Wait button but does not stop the drain: the status
    // after it in the same batch is still applied.
    f.send(
        {WorkerEvent::State{WorkerState::CloseWindow}, WorkerEvent::Status{"Game has started!"}});
    f.window->drain_events();
    EXPECT_TRUE(f.window->close_requested());
    EXPECT_EQ(f.window->action_button(), ActionButton::Wait);
    EXPECT_EQ(f.window->status(), (Status{StatusKind::Plain, "Game has started!"}));

    // Teardown sends Exit even after the worker asked to close; the channel is open, so nothing is
    // logged.
    f.window.reset();
    EXPECT_EQ(f.sent_commands(), std::vector{GuiCommand::Exit});
    EXPECT_TRUE(f.console.error_lines().empty());
}

TEST(LauncherWindowState, AClosedEventChannelReadsAsEmpty) {
    WindowFixture f;
    f.send({WorkerEvent::Progress{"Checking files", 0.5f}});
    // The event queued before the sender closed is still read; after that, the closed channel
    // gives no events and no error on repeated drains.
    f.events.reset();
    f.window->drain_events();
    f.window->drain_events();
    EXPECT_EQ(f.window->status(), (Status{StatusKind::Progress, "Checking files", 0.5f}));
    EXPECT_FALSE(f.window->close_requested());
    EXPECT_TRUE(f.console.error_lines().empty());
}

TEST(LauncherWindowState, FractionIsStoredAsReceivedAndOnlyDrawingClampsIt) {
    struct Case {
        Status status;
        float drawn;
    };
    // drawn_progress clamps a Progress fraction into 0..1 and draws NaN as 0; Plain and Error
    // statuses draw a full bar of 1.0 whatever their fraction.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c :
         {Case{{StatusKind::Progress, "", 0.0f}, 0.0f},
          Case{{StatusKind::Progress, "", 0.4f}, 0.4f},
          Case{{StatusKind::Progress, "", 1.0f}, 1.0f},
          Case{{StatusKind::Progress, "", 3.5f}, 1.0f},
          Case{{StatusKind::Progress, "", -2.0f}, 0.0f},
          Case{{StatusKind::Progress, "", nan}, 0.0f}, Case{{StatusKind::Plain, "", 0.0f}, 1.0f},
          Case{{StatusKind::Error, "", -1.0f}, 1.0f}})
        EXPECT_EQ(c.status.drawn_progress(), c.drawn) << ::testing::PrintToString(c.status);

    // The window stores the fraction unclamped: 3.5 is reported back as 3.5.
    WindowFixture f;
    f.send({WorkerEvent::Progress{"Unpacking", 3.5f}});
    f.window->drain_events();
    EXPECT_EQ(f.window->status().fraction, 3.5f);
}

TEST(LauncherWindowState, CaptionsAndClicksByButton) {
    EXPECT_EQ(caption_of(ActionButton::Wait), "WAIT");
    EXPECT_EQ(caption_of(ActionButton::Play), "PLAY");
    EXPECT_EQ(caption_of(ActionButton::Retry), "RETRY");
    // Only Wait ignores clicks, matching the press that sent nothing in
    // ClicksSendTheButtonsCommandEveryTime.
    EXPECT_FALSE(takes_clicks(ActionButton::Wait));
    EXPECT_TRUE(takes_clicks(ActionButton::Play));
    EXPECT_TRUE(takes_clicks(ActionButton::Retry));
}

} // namespace
} // namespace qel
