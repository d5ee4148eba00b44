#include "ui/frame_pacer.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace qel::ui {
namespace {

using Clock = FramePacer::Clock;
using std::chrono::milliseconds;

// A clock that only moves when the pacer sleeps or the test says a frame took time.
struct FakeTime {
    Clock::time_point now{};
    std::vector<Clock::time_point> sleeps;

    FramePacer pacer() {
        return FramePacer([this] { return now; },
                          [this](Clock::time_point until) {
                              sleeps.push_back(until);
                              now = until;
                          });
    }
};

TEST(FramePacer, FastFramesAreSpacedOneIntervalApart) {
    FakeTime time;
    auto pacer = time.pacer();
    for (int i = 0; i < 3; ++i) {
        time.now += milliseconds(2); // a frame whose swap did not wait
        pacer.wait_for_next_frame();
    }
    ASSERT_EQ(time.sleeps.size(), 3u);
    EXPECT_EQ(time.sleeps[0], Clock::time_point{} + FramePacer::frame_interval);
    EXPECT_EQ(time.sleeps[2] - time.sleeps[1], FramePacer::frame_interval);
}

TEST(FramePacer, FramesThatWaitedForTheDisplayOrRanLateAreNotDelayed) {
    FakeTime time;
    auto pacer = time.pacer();
    time.now += milliseconds(40); // late: no sleep, and no burst afterwards
    pacer.wait_for_next_frame();
    EXPECT_TRUE(time.sleeps.empty());
    time.now += milliseconds(2);
    pacer.wait_for_next_frame();
    ASSERT_EQ(time.sleeps.size(), 1u);
    EXPECT_EQ(time.sleeps[0], Clock::time_point{} + milliseconds(40) + FramePacer::frame_interval);
}

} // namespace
} // namespace qel::ui
