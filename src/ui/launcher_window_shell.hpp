#pragma once
// The native window around the launcher: a borderless, transparent, fixed 1000 x 600 GLFW window
// (logical pixels, times the display's scale) with an OpenGL 3 context, Dear ImGui on top, and
// the frame loop that drains the worker's events, draws and applies the player's input, and
// sleeps while nothing changes. The only file that touches GLFW and OpenGL.

#include "messages/channel.hpp"
#include "messages/console.hpp"
#include "messages/messages.hpp"
#include "ui/frame_schedule.hpp"
#include "ui/image.hpp"
#include "ui/keyboard_focus.hpp"
#include "ui/layout.hpp"
#include "ui/window_state.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel::ui {

struct ShellOptions {
    // The operator's web site, without trailing slash.
    std::string web_site_url;
    Console console;
    // Opens a web address; the answer is ignored.
    std::function<void(std::string_view)> open_address;
};

// A pointer position in window coordinates with the left button's state, used in place of the
// real pointer (tests drive the window with it).
struct PointerInput {
    float x = 0, y = 0;
    bool left_down = false;
};

struct WindowPosition {
    int x = 0, y = 0;
    bool operator==(const WindowPosition&) const = default;
};

class LauncherWindowShell {
public:
    // Opens the window and builds the window state from the window's channel ends. Only one
    // shell exists at a time. The error says what could not be set up.
    static std::expected<std::unique_ptr<LauncherWindowShell>, std::string>
    open(Sender<GuiCommand> commands, Receiver<WorkerEvent> events, ShellOptions options);

    LauncherWindowShell(const LauncherWindowShell&) = delete;
    LauncherWindowShell& operator=(const LauncherWindowShell&) = delete;
    ~LauncherWindowShell();

    // Draws frames until the window closes, then closes it.
    void run();

    // One frame: input, the worker's events, drawing, the player's input, buffer swap.
    // Returns false once the window has closed (the frame that asked for it is still drawn).
    bool render_frame();
    // What run() does after the last frame before it draws the next one.
    NextFrame next_frame() const;
    // Waits as run() does between two frames: at the display's rate, or for input or a worker
    // event (the event channel wakes the window).
    void wait_for_next_frame();

    // Ends the window: the window state says goodbye to the worker (GuiCommand::Exit) and is
    // released with the channels, then the texture, the GUI and the native window go.
    void close();
    bool is_open() const;

    // The last frame as drawn, read back from the frame buffer (not from the screen), rows
    // top to bottom.
    Image read_pixels();

    void simulate_pointer(std::optional<PointerInput> pointer);
    // A key pressed and released, applied by the next frame as if typed.
    void simulate_key(Key key);
    const KeyboardFocus& keyboard_focus() const;
    // The display's scale the window is laid out for (window pixels per logical pixel).
    float scale() const;
    // A new display scale, as the system reports it when the window moves to another monitor;
    // applied by the next frame.
    void simulate_scale_change(float scale);
    WindowPosition position() const;
    bool has_transparent_framebuffer() const;
    // Where the last frame put everything.
    const WindowLayout& layout() const;
    // Null once the window has closed.
    const LauncherWindow* state() const;

private:
    struct Impl;
    explicit LauncherWindowShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qel::ui
