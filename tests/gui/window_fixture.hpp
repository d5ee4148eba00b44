#pragma once
// The real launcher window in the test's X server, wired to channels and a console the test
// holds, with helpers to drive frames and the pointer and to read pixels back.

#include "support/printers.hpp"
#include "support/worker_harness.hpp"
#include "ui/launcher_window_shell.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {
inline void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
} // namespace qel

namespace qel::test {

inline constexpr const char* test_web_site = "https://web.example.test";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Opens a new window with new channels in place of the one open.
    void open_window();

    // Sends the events, then draws one frame that applies them.
    void show(std::vector<WorkerEvent> events);
    // Draws frames; false once the window has closed.
    bool frames(int count = 1);
    // Presses and releases the left button at (x, y), one frame each.
    bool click(float x, float y);
    void pointer(float x, float y, bool down);

    // The last frame, saved as <output_dir>/window/<test name>[-<suffix>].png.
    ui::Image pixels(const std::string& suffix = "");
    std::vector<GuiCommand> sent_commands();

    std::optional<Sender<WorkerEvent>> events;
    std::optional<Receiver<GuiCommand>> commands;
    CapturedConsole console;
    std::shared_ptr<std::vector<std::string>> opened_addresses =
        std::make_shared<std::vector<std::string>>();
    std::unique_ptr<ui::LauncherWindowShell> window;
};

// Colours within `tolerance` per channel; alpha is compared only when `with_alpha`.
::testing::AssertionResult colour_near(Rgba actual, Rgba expected, int tolerance = 2,
                                       bool with_alpha = false);
// The pixel at (x, y) (window coordinates) is `expected` within `tolerance`.
#define EXPECT_PIXEL(image, x, y, expected, ...)                                                   \
    EXPECT_TRUE(::qel::test::colour_near((image).at((x), (y)), (expected), ##__VA_ARGS__))         \
        << "at (" << (x) << ", " << (y) << ")"

// How many pixels of `region` (pixel centres inside it) are `colour` within `tolerance`.
int count_pixels(const ui::Image& image, const ui::Rect& region, Rgba colour, int tolerance = 1);

// The picture's colour at window pixel (x, y) when it is stretched over `target` with linear
// filtering, as OpenGL samples it at the pixel's centre.
Rgba sample_stretched(const ui::Image& picture, const ui::Rect& target, int x, int y);

// Writes an RGBA image as PNG.
void save_png(const ui::Image& image, const std::string& path);

} // namespace qel::test
