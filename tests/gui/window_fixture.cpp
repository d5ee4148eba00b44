/*
 * Implements the window fixture and its pixel helpers. Each test gets a real launcher window whose
 * worker-event sender, command receiver, console and opened-address list the test holds. Events
 * reach the window through `show`, and a frame must be drawn before they take effect. `pixels`
 * reads the last frame back and saves it as a PNG named after the running test. The free functions
 * compare colours within a tolerance, count matching pixels in a region, and predict how a
 * stretched picture is sampled.
 */
#include "window_fixture.hpp"

#include "support/test_paths.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace qel::test {

// Off Windows the window needs an X server, so without DISPLAY the test is skipped rather than
// failed.
void WindowTest::SetUp() {
#ifndef _WIN32
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server: run the suite through scripts/test, which starts Xvfb";
#endif
    open_window();
}

void WindowTest::open_window() {
    // The old window goes first, so at most one window exists while the new one opens.
    window.reset();
    // A fresh list, so addresses opened by a previous window do not carry over.
    opened_addresses = std::make_shared<std::vector<std::string>>();
    auto [command_sender, command_receiver] = make_channel<GuiCommand>();
    auto [event_sender, event_receiver] = make_channel<WorkerEvent>();
    events.emplace(std::move(event_sender));
    commands.emplace(std::move(command_receiver));
    // The callback keeps its own shared pointer, so the list stays valid however long the window
    // holds the callback.
    auto opened = opened_addresses;
    auto shell = ui::LauncherWindowShell::open(
        std::move(command_sender), std::move(event_receiver),
        {test_web_site, console.console(),
         [opened](std::string_view address) { opened->emplace_back(address); }});
    // On failure the assertion returns from this method only, and `window` stays empty after the
    // reset above.
    ASSERT_TRUE(shell) << shell.error();
    window = *std::move(shell);
}

void WindowTest::show(std::vector<WorkerEvent> batch) {
    for (auto& event : batch)
        ASSERT_TRUE(events->send(std::move(event)));
    ASSERT_TRUE(frames(1));
}

bool WindowTest::frames(int count) {
    bool open = true;
    // Stops at the first frame that reports the window closed; a count of 0 returns true.
    for (int i = 0; i < count && open; ++i)
        open = window->render_frame();
    return open;
}

void WindowTest::pointer(float x, float y, bool down) {
    window->simulate_pointer(ui::PointerInput{x, y, down});
}

bool WindowTest::click(float x, float y) {
    pointer(x, y, true);
    // If the press frame closed the window, the release is never sent.
    if (!frames(1))
        return false;
    pointer(x, y, false);
    return frames(1);
}

ui::Image WindowTest::pixels(const std::string& suffix) {
    ui::Image image = window->read_pixels();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto dir = output_dir() / "window";
    std::filesystem::create_directories(dir);
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (!suffix.empty())
        name += "-" + suffix;
    // Parameterised tests have a slash in their names.
    std::replace(name.begin(), name.end(), '/', '_');
    save_png(image, (dir / (name + ".png")).string());
    return image;
}

std::vector<GuiCommand> WindowTest::sent_commands() {
    std::vector<GuiCommand> out;
    // Drains only what is already queued and never blocks.
    while (auto command = commands->try_receive())
        out.push_back(*command);
    return out;
}

::testing::AssertionResult colour_near(Rgba actual, Rgba expected, int tolerance, bool with_alpha) {
    // The tolerance is inclusive: with 2, an expected 200 accepts 198 to 202.
    auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(actual.r, expected.r) && close(actual.g, expected.g) && close(actual.b, expected.b) &&
        (!with_alpha || close(actual.a, expected.a)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << ::testing::PrintToString(actual) << " is not " << ::testing::PrintToString(expected)
           << " within " << tolerance;
}

int count_pixels(const ui::Image& image, const ui::Rect& region, Rgba colour, int tolerance) {
    int count = 0;
    // A pixel counts when its centre x+0.5 lies in [x0, x1). For example, x0=10.2 gives
    // ceil(9.7)=10, whose centre 10.5 is inside. Both loops are clipped to the image.
    for (int y = std::max(0, int(std::ceil(region.y0 - 0.5f)));
         y < image.height && y + 0.5f < region.y1; ++y)
        for (int x = std::max(0, int(std::ceil(region.x0 - 0.5f)));
             x < image.width && x + 0.5f < region.x1; ++x)
            if (colour_near(image.at(x, y), colour, tolerance))
                ++count;
    return count;
}

Rgba sample_stretched(const ui::Image& picture, const ui::Rect& target, int x, int y) {
    // Maps the pixel centre to texel coordinates, with texel centres at whole numbers. For a
    // 200-wide target and a 100-wide picture, x=1 gives 1.5/200*100-0.5=0.25, which blends texels
    // 0 and 1 with fx=0.25.
    const float u = (x + 0.5f - target.x0) / target.width() * picture.width - 0.5f;
    const float v = (y + 0.5f - target.y0) / target.height() * picture.height - 0.5f;
    const int x0 = std::clamp(int(std::floor(u)), 0, picture.width - 1);
    const int y0 = std::clamp(int(std::floor(v)), 0, picture.height - 1);
    // On the last column or row, x1 or y1 equals x0 or y0, so the edge texel repeats.
    const int x1 = std::min(x0 + 1, picture.width - 1), y1 = std::min(y0 + 1, picture.height - 1);
    const float fx = std::clamp(u - std::floor(u), 0.0f, 1.0f);
    const float fy = std::clamp(v - std::floor(v), 0.0f, 1.0f);
    auto channel = [&](auto member) {
        const float top = picture.at(x0, y0).*member * (1 - fx) + picture.at(x1, y0).*member * fx;
        const float bottom =
            picture.at(x0, y1).*member * (1 - fx) + picture.at(x1, y1).*member * fx;
        return static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
    };
    return {channel(&Rgba::r), channel(&Rgba::g), channel(&Rgba::b), channel(&Rgba::a)};
}

void save_png(const ui::Image& image, const std::string& path) {
    // A zero-width image writes no file; each row is width*4 bytes of RGBA.
    if (image.width > 0)
        stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(),
                       image.width * 4);
}

} // namespace qel::test
