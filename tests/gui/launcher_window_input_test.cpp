// The player's input on the real window: clicks, the title bar drag, closing.

#include "window_fixture.hpp"

namespace qel::test {
namespace {

using LauncherWindowInput = WindowTest;

// The console line the window writes when a command cannot reach the worker because the fixture
// has dropped its end of the channel.
const std::string gone_worker_line =
    "Could not send message from GUI to PatchWorker: sending on a closed channel";

// Tests click at a rectangle's centre, away from its edges and their half-pixel coordinates.
float centre_x(const ui::Rect& r) {
    return (r.x0 + r.x1) / 2;
}
float centre_y(const ui::Rect& r) {
    return (r.y0 + r.y1) / 2;
}

// Traces all three captions of the one button: WAIT ignores the click, PLAY sends Play on every
// click, RETRY sends Retry. The last check gets only Retry because the earlier Play commands were
// already read by the previous `sent_commands` call.
TEST_F(LauncherWindowInput, ActionButtonClicksSendTheButtonsCommand) {
    ASSERT_TRUE(frames(1));
    const ui::Rect button = window->layout().action_button;
    const float x = centre_x(button), y = centre_y(button);

    ASSERT_TRUE(click(x, y));
    EXPECT_TRUE(sent_commands().empty()) << "WAIT takes no clicks";

    show({WorkerEvent::State{WorkerState::Ready}});
    ASSERT_TRUE(click(x, y));
    ASSERT_TRUE(click(x, y));
    EXPECT_EQ(sent_commands(), (std::vector{GuiCommand::Play, GuiCommand::Play}))
        << "the button stays PLAY until the worker answers";

    show({WorkerEvent::State{WorkerState::Failed}});
    ASSERT_TRUE(click(x, y));
    EXPECT_EQ(sent_commands(), std::vector{GuiCommand::Retry});
    EXPECT_TRUE(console.error_lines().empty());
}

TEST_F(LauncherWindowInput, RetryAfterTheWorkerHasEndedOnlyWritesTheLine) {
    show({WorkerEvent::Error{"Failed to get server status"},
          WorkerEvent::State{WorkerState::Failed}});
    // Dropping both channel ends stands for a worker thread that has already ended.
    events.reset();
    commands.reset();
    const ui::Rect button = window->layout().action_button;
    ASSERT_TRUE(click(centre_x(button), centre_y(button)));
    ASSERT_TRUE(frames(3)) << "the window stays open";
    EXPECT_EQ(console.error_lines(), std::vector{gone_worker_line});
    // The error and the RETRY caption stay as they were; a failed send changes nothing on screen.
    EXPECT_EQ(window->state()->status(),
              (Status{StatusKind::Error, "Failed to get server status"}));
    EXPECT_EQ(window->state()->action_button(), ActionButton::Retry);
}

// The close button acts on release and only when the release is still over it, and pressing on it
// never starts a title-bar drag.
TEST_F(LauncherWindowInput, CloseButtonClosesOnReleaseAndNeverDrags) {
    ASSERT_TRUE(frames(1));
    const ui::Rect close = window->layout().close_button;
    const ui::WindowPosition start = window->position();

    // Pressed on the close button and dragged away: no move, and no close on release outside.
    pointer(centre_x(close), centre_y(close), true);
    ASSERT_TRUE(frames(2));
    pointer(centre_x(close) - 200, centre_y(close) + 5, true);
    ASSERT_TRUE(frames(2));
    EXPECT_EQ(window->position(), start);
    pointer(centre_x(close) - 200, centre_y(close) + 5, false);
    ASSERT_TRUE(frames(1));
    EXPECT_TRUE(sent_commands().empty());

    pointer(centre_x(close), centre_y(close), true);
    ASSERT_TRUE(frames(1)) << "a press alone does not close";
    pointer(centre_x(close), centre_y(close), false);
    // `frames` returns false once the window has closed, and the state is gone after that.
    EXPECT_FALSE(frames(1)) << "the release closes";
    EXPECT_EQ(window->state(), nullptr);
    EXPECT_EQ(sent_commands(), std::vector{GuiCommand::Exit});
}

// The pointer is pressed at (100, 20), moved by (50, 10) and released, so the window must end up
// 50 right and 10 down.
TEST_F(LauncherWindowInput, DraggingTheTitleBarMovesTheWindow) {
    ASSERT_TRUE(frames(1));
    const ui::WindowPosition start = window->position();
    pointer(100, 20, true);
    ASSERT_TRUE(frames(1));
    pointer(150, 30, true);
    ASSERT_TRUE(frames(1));
    // The window has followed the pointer, which is back where it was pressed, relative to it.
    pointer(100, 20, true);
    ASSERT_TRUE(frames(2));
    pointer(100, 20, false);
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(window->position(), (ui::WindowPosition{start.x + 50, start.y + 10}));

    // Below the title bar the same gesture moves nothing.
    pointer(400, 200, true);
    ASSERT_TRUE(frames(1));
    pointer(450, 210, true);
    ASSERT_TRUE(frames(1));
    pointer(450, 210, false);
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(window->position(), (ui::WindowPosition{start.x + 50, start.y + 10}));
}

// CloseWindow from the worker closes the window even while a status is still showing, and the
// window still answers with Exit.
TEST_F(LauncherWindowInput, CloseWindowClosesEvenWhileWaitingAndSaysExit) {
    show({WorkerEvent::Status{"Checking server status"}});
    ASSERT_TRUE(events->send(WorkerEvent::State{WorkerState::CloseWindow}));
    EXPECT_FALSE(frames(1));
    EXPECT_FALSE(window->is_open());
    EXPECT_EQ(sent_commands(), std::vector{GuiCommand::Exit});
    EXPECT_TRUE(console.error_lines().empty());
}

TEST_F(LauncherWindowInput, ExitToAWorkerThatIsGoneWritesTheLine) {
    // The CloseWindow event is queued before the channels are dropped, so the window closes and
    // then cannot deliver its Exit.
    ASSERT_TRUE(events->send(WorkerEvent::State{WorkerState::CloseWindow}));
    events.reset();
    commands.reset();
    EXPECT_FALSE(frames(1));
    EXPECT_EQ(console.error_lines(), std::vector{gone_worker_line});
}

// The two links report their addresses through `opened_addresses`; neither sends a command nor
// changes the status or the PLAY caption.
TEST_F(LauncherWindowInput, LinksOpenTheWebSiteAndChangeNothing) {
    show({WorkerEvent::State{WorkerState::Ready}});
    const auto& l = window->layout();
    const ui::Rect control_panel = l.control_panel_link, register_link = l.register_link;
    ASSERT_TRUE(click(centre_x(control_panel), centre_y(control_panel)));
    ASSERT_TRUE(click(centre_x(register_link), centre_y(register_link)));
    EXPECT_EQ(*opened_addresses,
              (std::vector<std::string>{test_web_site, std::string(test_web_site) + "/register"}));
    EXPECT_TRUE(sent_commands().empty());
    EXPECT_EQ(window->state()->action_button(), ActionButton::Play);
    EXPECT_EQ(window->state()->status(), (Status{StatusKind::Progress, "Ready!", 1.0f}));
}

} // namespace
} // namespace qel::test
