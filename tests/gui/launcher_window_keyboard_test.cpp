// The window driven by the keyboard: Tab moves the focus over PLAY or RETRY, the two links and
// the close button; Enter or Space presses the focused one; WAIT never takes the focus.

#include "ui/theme.hpp"
#include "window_fixture.hpp"

#include <variant>

namespace qel::test {
namespace {

using ui::Focusable;
using ui::Key;
using LauncherWindowKeyboard = WindowTest;

// A key typed, or a button state the worker sends; each is followed by one frame.
using Step = std::variant<Key, WorkerState>;

// `focus` is the expected focus after the last step, with no value meaning nothing holds it.
// `opened` lists the addresses the links opened, and `closes` says whether the last frame closed
// the window.
struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<GuiCommand> commands;
    std::optional<Focusable> focus;
    std::vector<std::string> opened = {};
    bool closes = false;
};

// The traced Tab order is action button, control panel link, register link, close button, then
// round again. So three Tabs from PLAY land on Close, Shift+Tab twice lands on Register, and with
// WAIT four Tabs land back on the control panel link.
TEST_F(LauncherWindowKeyboard, KeySequences) {
    using enum Key;
    using enum WorkerState;
    const std::string site = test_web_site;
    const std::vector<KeyCase> cases = {
        {"Enter on PLAY", {Ready, Enter}, {GuiCommand::Play}, Focusable::ActionButton},
        {"Space on PLAY", {Ready, Space}, {GuiCommand::Play}, Focusable::ActionButton},
        {"Space on RETRY", {Failed, Space}, {GuiCommand::Retry}, Focusable::ActionButton},
        {"Enter and Space on WAIT", {Enter, Space, Busy, Enter, Space}, {}, std::nullopt},
        {"Escape does nothing", {Ready, Escape, Escape}, {}, Focusable::ActionButton},
        {"Tab order", {Ready, Tab, Tab, Tab}, {}, Focusable::Close},
        {"Tab wraps round", {Ready, Tab, Tab, Tab, Tab}, {}, Focusable::ActionButton},
        {"Shift+Tab goes back", {Ready, ShiftTab, ShiftTab}, {}, Focusable::Register},
        {"Tab passes WAIT by", {Tab, Tab, Tab, Tab}, {}, Focusable::ControlPanel},
        {"PLAY turning into WAIT loses the focus", {Ready, Busy, Enter}, {}, std::nullopt},
        {"RETRY takes the focus back from a link",
         {Ready, Tab, Failed, Enter},
         {GuiCommand::Retry},
         Focusable::ActionButton},
        {"Enter on a link", {Ready, Tab, Enter}, {}, Focusable::ControlPanel, {site}},
        {"Space on the other link",
         {Tab, Tab, Space},
         {},
         Focusable::Register,
         {site + "/register"}},
        {"Enter on the close button",
         {Ready, ShiftTab, Enter},
         {GuiCommand::Exit},
         Focusable::Close,
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so focus and button state start over.
        open_window();
        ASSERT_TRUE(frames(1));
        bool open = true;
        for (const Step& step : c.steps) {
            if (const Key* key = std::get_if<Key>(&step))
                window->simulate_key(*key);
            else
                ASSERT_TRUE(events->send(WorkerEvent::State{std::get<WorkerState>(step)}));
            // Only the result of the last frame counts, since a case may close the window only on
            // its final step.
            open = frames(1);
        }
        EXPECT_EQ(sent_commands(), c.commands);
        EXPECT_EQ(*opened_addresses, c.opened);
        EXPECT_EQ(!open, c.closes);
        // The focus is read only while the window is open.
        if (open) {
            EXPECT_EQ(window->keyboard_focus().focused(), c.focus);
        }
    }
}

// PLAY holds the focus from the start but draws no frame until a key is pressed; after that the
// frame follows the focus.
TEST_F(LauncherWindowKeyboard, TheFocusFrameShowsOnlyOnceTheKeyboardIsUsed) {
    const Rgba focus_colour = ui::focus_frame_colour;
    show({WorkerEvent::State{WorkerState::Ready}});
    auto image = pixels("pointer-only");
    EXPECT_EQ(count_pixels(image, window->layout().window, focus_colour, 8), 0)
        << "PLAY has the focus, but nothing shows it";

    window->simulate_key(Key::Tab);
    ASSERT_TRUE(frames(1));
    image = pixels("control-panel");
    const ui::Rect link = window->layout().control_panel_link;
    // The region is the link grown by the frame's gap plus 2 pixels. More focus-coloured pixels
    // than the link is wide means at least a full edge of a frame has been drawn.
    EXPECT_GT(count_pixels(image, link.grown(ui::focus_frame_gap + 2), focus_colour, 8),
              int(link.width()))
        << "a frame round the focused link";

    window->simulate_key(Key::ShiftTab);
    ASSERT_TRUE(frames(1));
    image = pixels("play");
    const ui::Rect button = window->layout().action_button;
    // One pixel above PLAY, at the frame's gap from the button's top edge.
    EXPECT_PIXEL(image, int((button.x0 + button.x1) / 2), int(button.y0 - ui::focus_frame_gap),
                 focus_colour, 8);
    // Moving the focus back to PLAY removes the frame from round the link.
    EXPECT_EQ(count_pixels(image, link.grown(ui::focus_frame_gap + 2), focus_colour, 8), 0);
}

} // namespace
} // namespace qel::test
