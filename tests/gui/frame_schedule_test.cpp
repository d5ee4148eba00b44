/*
 * Checks the FrameSchedule's answer after each drawn frame, whether the next frame waits for the
 * display, waits at the slower progress rate, or waits for input. Each case feeds a sequence of
 * frame looks into a fresh schedule, one `after_frame` call per look, and compares the whole list
 * of answers. For example, five identical looks give three Paced answers before it settles on
 * OnInput.
 */
#include "ui/frame_schedule.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace qel::ui {
namespace {

// A progress look with the WAIT button, so that cases can vary only the fraction and, where
// needed, the text.
FrameLook progress(float fraction, const char* text = "Checking files") {
    return {Status{StatusKind::Progress, text, fraction}, ActionButton::Wait};
}

struct Case {
    const char* name;
    std::vector<FrameLook> frames;
    // One answer per entry of `frames`, in the same order.
    std::vector<NextFrame> expected; // after each frame
};

TEST(FrameSchedule, SleepsWhenNothingChangesAndSlowsDownForProgress) {
    using enum NextFrame;
    FrameLook ready{Status{StatusKind::Progress, "Ready!", 1.0f}, ActionButton::Play};
    FrameLook hovered = ready;
    // Differs from `ready` only in the pointer position, so this case shows that a pointer move
    // alone wakes the schedule.
    hovered.pointer_x = 850;
    FrameLook plain{Status{StatusKind::Plain, "Server is online"}, ActionButton::Wait};
    FrameLook plain_changed{Status{StatusKind::Plain, "Checking server status"},
                            ActionButton::Wait};
    FrameLook focused = ready;
    // Differs from `ready` only in the keyboard focus.
    focused.focus = 1;
    const std::vector<Case> cases = {
        {"unchanged frames settle, then sleep",
         {ready, ready, ready, ready, ready},
         {Paced, Paced, Paced, OnInput, OnInput}},
        {"progress alone: settles first, then at most 30 a second, then sleeps",
         {plain, plain, plain, plain, progress(0.1f), progress(0.2f), progress(0.3f),
          progress(0.4f), progress(0.4f, "other"), progress(0.4f, "other")},
         {Paced, Paced, Paced, OnInput, Paced, Paced, Paced, ProgressPaced, ProgressPaced,
          OnInput}},
        {"pointer, text and focus changes are drawn at the display's rate",
         {ready, ready, ready, ready, hovered, hovered, hovered, hovered, focused, plain,
          plain_changed},
         {Paced, Paced, Paced, OnInput, Paced, Paced, Paced, OnInput, Paced, Paced, Paced}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh schedule for each case, so that no settling carries over from the previous
        // sequence.
        FrameSchedule schedule;
        std::vector<NextFrame> got;
        for (const auto& look : c.frames)
            got.push_back(schedule.after_frame(look));
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
} // namespace qel::ui
