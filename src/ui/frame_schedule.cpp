/*
 * Decides after each frame how soon the next one should come, by comparing what it showed with the
 * frame before.
 */
#include "ui/frame_schedule.hpp"

#include <utility>

namespace qel::ui {
namespace {

// The two frames differ, and only in the progress (its text or fraction).
bool only_progress_moved(const FrameLook& before, const FrameLook& after) {
    // Both frames must show progress; the new look with the old status copied in then equals the
    // old look only if nothing but the status moved.
    if (before.status.kind != StatusKind::Progress || after.status.kind != StatusKind::Progress)
        return false;
    FrameLook same_status = after;
    same_status.status = before.status;
    return same_status == before;
}

} // namespace

NextFrame FrameSchedule::after_frame(const FrameLook& look) {
    const bool changed = !last_ || !(*last_ == look);
    const bool progress_only = changed && last_ && only_progress_moved(*last_, look);
    // The first frame and any real change set the count to 3, and unchanged frames count it down
    // through 2, 1 and 0, asking for Paced until it reaches 0.
    if (changed && !progress_only)
        settle_ = settle_frames;
    else if (settle_ > 0)
        --settle_;
    last_ = look;
    if (settle_ > 0)
        next_ = NextFrame::Paced;
    else
        next_ = progress_only ? NextFrame::ProgressPaced : NextFrame::OnInput;
    return next_;
}

} // namespace qel::ui
