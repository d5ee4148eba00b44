/*
 * Tracks which control has keyboard focus and turns key presses into control presses. follow must
 * see each frame's button before press, because the Tab order includes the action button only
 * while it takes clicks.
 */
#include "ui/keyboard_focus.hpp"

#include <algorithm>
#include <vector>

namespace qel::ui {

void KeyboardFocus::follow(ActionButton button) {
    // Only a change of button moves the focus, so a player who tabbed away from PLAY keeps their
    // place from frame to frame.
    if (button == button_)
        return;
    button_ = button;
    if (takes_clicks(button))
        focused_ = Focusable::ActionButton;
    else if (focused_ == Focusable::ActionButton)
        focused_.reset();
}

void KeyboardFocus::move(int step) {
    // While the button shows WAIT the ring has three members; with PLAY or RETRY it has four.
    std::vector<Focusable> order;
    if (takes_clicks(button_))
        order.push_back(Focusable::ActionButton);
    for (Focusable f : {Focusable::ControlPanel, Focusable::Register, Focusable::Close})
        order.push_back(f);
    const int count = static_cast<int>(order.size());
    const auto at = focused_ ? std::find(order.begin(), order.end(), *focused_) : order.end();
    int index = 0;
    // Adding count keeps the sum positive for Shift+Tab, and the modulo wraps: from Close, index 3
    // of 4, Tab gives (3+1+4)%4 = 0, the action button. With nothing focused, Tab starts at the
    // first control and Shift+Tab at the last.
    if (at != order.end())
        index = (static_cast<int>(at - order.begin()) + step + count) % count;
    else if (step < 0)
        index = count - 1;
    focused_ = order[index];
}

std::optional<Focusable> KeyboardFocus::press(Key key) {
    switch (key) {
    case Key::Tab:
    case Key::ShiftTab:
        frame_visible_ = true;
        move(key == Key::Tab ? 1 : -1);
        return std::nullopt;
    case Key::Enter:
    case Key::Space:
        frame_visible_ = true;
        // With nothing focused, Enter or Space presses nothing but still shows the focus frame.
        return focused_;
    case Key::Escape:
        // Closing while files are written is the close button's or the system's decision.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace qel::ui
