#include "ui/frame_pacer.hpp"

#include <thread>

namespace qel::ui {

FramePacer::FramePacer()
    : FramePacer([] { return Clock::now(); },
                 [](Clock::time_point until) { std::this_thread::sleep_until(until); }) {}

FramePacer::FramePacer(std::function<Clock::time_point()> now, SleepUntil sleep_until)
    : now_(std::move(now)), sleep_until_(std::move(sleep_until)), next_(now_() + frame_interval) {}

void FramePacer::wait_for_next_frame() {
    const auto now = now_();
    if (now < next_) {
        sleep_until_(next_);
        next_ += frame_interval;
    } else {
        next_ = now + frame_interval;
    }
}

} // namespace qel::ui
