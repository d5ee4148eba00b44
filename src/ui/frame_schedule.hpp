#pragma once
// When the window draws its next frame. A window that shows nothing new sleeps until input or a
// worker event wakes it; while only the progress moves, frames come at most 30 times a second;
// after any other change a few frames follow at the display's rate, so that hover and press
// colours settle.

#include "ui/action_button.hpp"
#include "ui/window_state.hpp"

#include <optional>

namespace qel::ui {

// Everything a frame shows that can change from one frame to the next.
struct FrameLook {
    Status status;
    ActionButton button = ActionButton::Wait;
    float pointer_x = 0, pointer_y = 0;
    bool pointer_down = false;
    int focus = -1;
    bool focus_visible = false;
    bool operator==(const FrameLook&) const = default;
};

enum class NextFrame {
    // At the display's rate (FramePacer::frame_interval).
    Paced,
    // No sooner than FramePacer::progress_frame_interval after the last one, then on input or a
    // worker event.
    ProgressPaced,
    // Only when input or a worker event arrives.
    OnInput,
};

class FrameSchedule {
public:
    static constexpr int settle_frames = 3;

    // Called after each frame with what it showed.
    NextFrame after_frame(const FrameLook& look);
    NextFrame next() const { return next_; }

private:
    std::optional<FrameLook> last_;
    int settle_ = settle_frames;
    NextFrame next_ = NextFrame::Paced;
};

} // namespace qel::ui
