// The window sleeps while nothing changes, and a worker event wakes it for the next frame.

#include "window_fixture.hpp"

#include <thread>

namespace qel::test {
namespace {

using LauncherWindowSleep = WindowTest;

TEST_F(LauncherWindowSleep, AnIdleWindowShowsAWorkerEventOnTheNextFrame) {
    for (int i = 0; i < 10 && window->next_frame() != ui::NextFrame::OnInput; ++i)
        ASSERT_TRUE(frames(1));
    ASSERT_EQ(window->next_frame(), ui::NextFrame::OnInput) << "idle: waits for input alone";

    // The worker sends while the window sleeps without a timeout: only the event wakes it.
    std::thread worker([this] { (void)events->send(WorkerEvent::Status{"Server is online"}); });
    window->wait_for_next_frame();
    worker.join();
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(window->state()->status(), (Status{StatusKind::Plain, "Server is online"}));
}

TEST_F(LauncherWindowSleep, MovingProgressIsDrawnAtTheSlowerPace) {
    show({WorkerEvent::State{WorkerState::Busy}});
    for (int i = 0; i < 6; ++i)
        show({WorkerEvent::Progress{"Checking files", i / 10.0f}});
    EXPECT_EQ(window->next_frame(), ui::NextFrame::ProgressPaced);
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(window->next_frame(), ui::NextFrame::OnInput) << "progress stopped";
}

} // namespace
} // namespace qel::test
