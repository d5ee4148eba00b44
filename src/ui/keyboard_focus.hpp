#pragma once
// Keyboard use of the window: which control has the focus, how Tab moves it and what Enter or
// Space presses. The action button takes the focus whenever it turns into PLAY or RETRY, so one
// Enter plays; WAIT never has it. The focus frame is drawn only once the player has used the
// keyboard, so a window driven by the pointer alone looks as it always did.

#include "ui/action_button.hpp"

#include <optional>

namespace qel::ui {

// In Tab order.
enum class Focusable { ActionButton, ControlPanel, Register, Close };

enum class Key { Tab, ShiftTab, Enter, Space, Escape };

class KeyboardFocus {
public:
    // Called once per frame with the action button as it will be drawn.
    void follow(ActionButton button);
    // A key press against the controls as last drawn; the control it presses, if any.
    std::optional<Focusable> press(Key key);

    std::optional<Focusable> focused() const { return focused_; }
    // The keyboard has been used to move the focus or to press a control.
    bool frame_visible() const { return frame_visible_; }

private:
    void move(int step);

    ActionButton button_ = ActionButton::Wait;
    std::optional<Focusable> focused_;
    bool frame_visible_ = false;
};

} // namespace qel::ui
