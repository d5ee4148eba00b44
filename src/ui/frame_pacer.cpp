/*
 * Sleeps out the rest of each frame interval, keeping next_ as the deadline from construction on.
 */
#include "ui/frame_pacer.hpp"

#include <thread>

namespace qel::ui {

FramePacer::FramePacer(Clock::duration interval)
    : FramePacer([] { return Clock::now(); },
                 [](Clock::time_point until) { std::this_thread::sleep_until(until); }, interval) {}

FramePacer::FramePacer(std::function<Clock::time_point()> now, SleepUntil sleep_until,
                       Clock::duration interval)
    : interval_(interval), now_(std::move(now)), sleep_until_(std::move(sleep_until)),
      next_(now_() + interval) {}

void FramePacer::wait_for_next_frame() {
    const auto now = now_();
    // When on time it sleeps to the deadline and steps it by one interval. When late it restarts
    // from now: at a 16.7 ms interval with next_ at 100 and now at 150, next_ becomes 166.7.
    if (now < next_) {
        sleep_until_(next_);
        next_ += interval_;
    } else {
        next_ = now + interval_;
    }
}

} // namespace qel::ui
