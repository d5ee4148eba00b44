// The window at the display scales of a laptop: its own X server per test, with the Xft.dpi
// resource the window system reads the scale from (96 dpi is scale 1). Under Windows the scale
// is the system's DPI setting, which these tests do not change.
#ifndef _WIN32

#include "ui/theme.hpp"
#include "window_fixture.hpp"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qel::test {
namespace {

using ui::Rect;

// An Xvfb of its own on a free display, with Xft.dpi set, as DISPLAY while it lives.
class ScaledDisplay {
public:
    explicit ScaledDisplay(int dpi) {
        int announce[2];
        if (pipe(announce) != 0)
            return;
        const std::string fd = std::to_string(announce[1]);
        std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                         "2200x1400x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, announce[0]);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(announce[1]);
        if (spawned != 0) {
            pid_ = 0;
            close(announce[0]);
            return;
        }
        // Xvfb writes its display number once it serves clients.
        std::string number;
        char c = 0;
        while (read(announce[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(announce[0]);
        if (number.empty())
            return;
        display_ = ":" + number;
        const std::string command = "echo 'Xft.dpi: " + std::to_string(dpi) +
                                    "' | DISPLAY=" + display_ + " xrdb -nocpp -merge";
        if (std::system(command.c_str()) != 0)
            display_.clear();
        if (const char* old = std::getenv("DISPLAY"))
            previous_ = old;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ScaledDisplay(const ScaledDisplay&) = delete;
    ScaledDisplay& operator=(const ScaledDisplay&) = delete;
    ~ScaledDisplay() {
        if (previous_)
            setenv("DISPLAY", previous_->c_str(), 1);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return !display_.empty(); }

private:
    pid_t pid_ = 0;
    std::string display_;
    std::optional<std::string> previous_;
};

class LauncherWindowScale : public WindowTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        display_.emplace(GetParam());
        ASSERT_TRUE(display_->ready()) << "Xvfb with Xft.dpi " << GetParam() << " (needs xrdb)";
        WindowTest::SetUp();
    }
    void TearDown() override {
        window.reset();
        display_.reset();
    }
    float scale() const { return GetParam() / 96.0f; }

private:
    std::optional<ScaledDisplay> display_;
};

// The largest step in brightness between two vertically neighbouring pixels in `region`.
int sharpest_vertical_step(const ui::Image& image, const Rect& region) {
    int best = 0;
    for (int y = int(region.y0); y + 1 < int(region.y1); ++y)
        for (int x = int(region.x0); x < int(region.x1); ++x)
            best = std::max(best, std::abs(int(image.at(x, y).g) - int(image.at(x, y + 1).g)));
    return best;
}

TEST_P(LauncherWindowScale, EveryLengthFollowsTheDisplayScale) {
    const float s = scale();
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(window->scale(), s);
    const auto image = pixels(std::to_string(GetParam()) + "dpi");
    EXPECT_EQ(image.width, int(std::lround(1000 * s)));
    EXPECT_EQ(image.height, int(std::lround(600 * s)));

    // The rectangles of the 1000 x 600 window, times the scale.
    const auto& l = window->layout();
    EXPECT_EQ(l.status_bar, (Rect{16.5f, 511.5f, 783.5f, 583.5f}.scaled(s)));
    EXPECT_EQ(l.action_button, (Rect{818.5f, 515.5f, 973.5f, 579.5f}.scaled(s)));
    EXPECT_EQ(l.close_button, (Rect{947.5f, 0, 987.5f, 40}.scaled(s)));

    // And the pixels there: the amber bar of "Waiting for patch server...", the panel round
    // it, the WAIT button's fill and outline, the title underline.
    const Rect bar = l.status_bar;
    EXPECT_PIXEL(image, int(bar.x0 + 36 * s), int(bar.y0 + 8 * s), (Rgba{240, 208, 144, 255}));
    EXPECT_PIXEL(image, int(bar.x1 - 14 * s), int(bar.y0 + 8 * s), (Rgba{240, 208, 144, 255}));
    EXPECT_PIXEL(image, int(bar.x0 + 100 * s), int(bar.y0 - 4 * s), ui::status_panel_fill);
    const Rect button = l.action_button;
    const int cx = int((button.x0 + button.x1) / 2);
    EXPECT_PIXEL(image, cx, int(button.y0 + 6 * s), ui::no_clicks_look.fill);
    EXPECT_PIXEL(image, cx, int(button.y0), ui::no_clicks_look.outline, 8);
    EXPECT_PIXEL(image, cx, int(button.y0 - 2 * s), ui::status_panel_fill);
    EXPECT_PIXEL(image, 100, int(40 * s), ui::text_colour, 8);
    EXPECT_PIXEL(image, 100, int(40 * s) - 2, ui::window_fill);

    // The caption is rendered at its scaled size: somewhere a glyph edge goes from the fill to
    // the caption colour between two neighbouring pixels, as a stretched bitmap never does.
    const int full_step = ui::no_clicks_look.text.g - ui::no_clicks_look.fill.g;
    EXPECT_GE(sharpest_vertical_step(image, button.shrunk(4 * s)), full_step * 9 / 10);
}

TEST_P(LauncherWindowScale, AnotherMonitorsScaleLaysTheWindowOutAgain) {
    ASSERT_TRUE(frames(1));
    window->simulate_scale_change(1.0f);
    ASSERT_TRUE(frames(1));
    auto image = pixels("at-1");
    EXPECT_EQ(image.width, 1000);
    EXPECT_EQ(image.height, 600);
    EXPECT_EQ(window->layout().action_button, (Rect{818.5f, 515.5f, 973.5f, 579.5f}));

    window->simulate_scale_change(scale());
    ASSERT_TRUE(frames(1));
    image = pixels("back");
    EXPECT_EQ(image.width, int(std::lround(1000 * scale())));
    EXPECT_EQ(window->layout().action_button,
              (Rect{818.5f, 515.5f, 973.5f, 579.5f}.scaled(scale())));
}

INSTANTIATE_TEST_SUITE_P(Dpi, LauncherWindowScale, ::testing::Values(144, 192),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

} // namespace
} // namespace qel::test

#endif
