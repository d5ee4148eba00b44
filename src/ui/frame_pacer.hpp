#pragma once
// Keeps the frame loop at the display's pace where the buffer swap does not wait for the display
// (no vertical sync: a virtual X server, some drivers, a minimised window); otherwise the loop
// would spin and take a whole core from the patch worker.

#include <chrono>
#include <functional>

namespace qel::ui {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    using SleepUntil = std::function<void(Clock::time_point)>;

    static constexpr Clock::duration frame_interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(16'667));
    // While only the progress moves: at most 30 frames a second.
    static constexpr Clock::duration progress_frame_interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(33'333));

    explicit FramePacer(Clock::duration interval = frame_interval);
    // For tests: a clock and a sleep of their own.
    FramePacer(std::function<Clock::time_point()> now, SleepUntil sleep_until,
               Clock::duration interval = frame_interval);

    // Called after each frame: waits until one interval has passed since the previous frame
    // ended, unless the swap already waited that long. A frame that ran late starts the next
    // interval from now, so lost time is never made up with a burst of frames.
    void wait_for_next_frame();

private:
    Clock::duration interval_;
    std::function<Clock::time_point()> now_;
    SleepUntil sleep_until_;
    Clock::time_point next_;
};

} // namespace qel::ui
