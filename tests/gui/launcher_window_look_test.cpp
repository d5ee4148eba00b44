// The window as drawn: colours read back from the frame buffer at the layout's coordinates.

#include "ui/background.hpp"
#include "ui/theme.hpp"
#include "window_fixture.hpp"

#include <regex>

namespace qel::test {
namespace {

using ui::Rect;

// Colours taken from the theme, so these checks follow it; the literal ones below are the expected
// status-bar and text colours.
constexpr Rgba body_fill = ui::window_fill;
constexpr Rgba outline = ui::text_colour;
constexpr Rgba track = ui::status_bar_track;
constexpr Rgba panel = ui::status_panel_fill;
constexpr Rgba green{78, 128, 78, 255}, amber{240, 208, 144, 255}, red{208, 128, 128, 255};
constexpr Rgba white{255, 255, 255, 255}, dark_grey{96, 96, 96, 255};

using LauncherWindowLook = WindowTest;

// At scale 1 the frame buffer is the window's 1000 by 600 pixels, so layout coordinates are pixel
// coordinates.
TEST_F(LauncherWindowLook, BodyTitleBarAndOutline) {
    ASSERT_TRUE(frames(1));
    const auto image = pixels();
    ASSERT_EQ(image.width, 1000);
    ASSERT_EQ(image.height, 600);

    // Outline: the ring just inside the body's edge, in the text colour.
    EXPECT_PIXEL(image, 150, 1, outline);
    EXPECT_PIXEL(image, 1, 30, outline);
    EXPECT_PIXEL(image, 998, 30, outline);
    // Body fill in the title bar, away from the title and the close glyph.
    EXPECT_PIXEL(image, 10, 30, body_fill);
    EXPECT_PIXEL(image, 150, 10, body_fill);
    EXPECT_PIXEL(image, 930, 30, body_fill);
    // The underline at y = 40, from x = 2 to 998; the picture starts right below it.
    for (int x : {2, 100, 500, 997})
        EXPECT_PIXEL(image, x, 40, outline);
    EXPECT_PIXEL(image, 100, 39, body_fill);
    // At y = 42 the picture has begun, so the body fill must not show there.
    EXPECT_FALSE(colour_near(image.at(100, 42), body_fill, 2));

    // Outside the body and its rounded corners the clear colour shows.
    const bool alpha = window->has_transparent_framebuffer();
    // The left edge outside the outline, the two top corners and the bottom-right corner, all cut
    // off by the rounded body.
    for (auto [x, y] : {std::pair{0, 300}, {2, 2}, {997, 2}, {999, 599}})
        EXPECT_TRUE(colour_near(image.at(x, y), ui::clear_colour, 0, alpha)) << x << ", " << y;

    // The title: text-coloured glyphs around the window's centre line, nothing brighter.
    const Rect title{300, 2, 700, 39};
    EXPECT_GT(count_pixels(image, title, outline, 3), 100);
    // With a tolerance of 100, nothing in the title bar may come near white.
    EXPECT_EQ(count_pixels(image, {20, 2, 940, 39}, {255, 255, 255, 255}, 100), 0);
    // The close glyph in its 40 x 40 square, in the idle button text colour.
    const Rect close = window->layout().close_button;
    // 40 by 40 pixels, ending 12.5 pixels short of the right edge.
    EXPECT_EQ(close, (Rect{947.5f, 0, 987.5f, 40}));
    EXPECT_GT(count_pixels(image, close, {180, 180, 180, 255}, 3), 20);
}

TEST_F(LauncherWindowLook, PictureFillsTheContentAreaUntinted) {
    ASSERT_TRUE(frames(1));
    const auto image = pixels();
    const auto picture = ui::background_picture(Console{});
    const Rect target = window->layout().picture;
    // The picture starts right below the underline. Its height is scaled with its width to 997
    // pixels: 881 × 997 / 1551 ≈ 566.3, which is where `y1` must lie.
    EXPECT_EQ(target.y0, 41.5f);
    EXPECT_NEAR(target.y1, 881.0f * 997.0f / 1551.0f, 0.01f);
    for (auto [x, y] :
         {std::pair{2, 42}, {100, 100}, {500, 200}, {683, 170}, {900, 300}, {997, 420}})
        EXPECT_PIXEL(image, x, y, sample_stretched(picture, target, x, y), 3);
}

TEST_F(LauncherWindowLook, BottomPanelShowsThePictureThroughItsTranslucentBlack) {
    ASSERT_TRUE(frames(1));
    const auto image = pixels();
    const auto picture = ui::background_picture(Console{});
    const auto& l = window->layout();
    // The panel starts at 432.5 and so lies over the picture, whose bottom is near 566.3.
    EXPECT_EQ(l.bottom_panel.y0, 432.5f);
    // A block of the links panel without text: (0, 0, 0, 240) over the picture leaves 15/255
    // of it. Averaged so that the small values still tell translucent from opaque.
    double drawn = 0, expected = 0;
    int n = 0;
    // Ten rows by 100 columns, every fourth pixel from x = 350 to 746: 1000 samples, summed over
    // the three channels.
    for (int y = 436; y < 446; ++y)
        for (int x = 350; x < 750; x += 4, ++n) {
            const Rgba p = image.at(x, y);
            const Rgba q = sample_stretched(picture, l.picture, x, y);
            drawn += p.r + p.g + p.b;
            expected += (q.r + q.g + q.b) * 15.0 / 255.0;
        }
    // Without enough brightness in the picture, opaque black would pass the comparison as well.
    EXPECT_GT(expected / n, 3.0) << "the block must show enough of the picture to tell";
    EXPECT_NEAR(drawn / n, expected / n, 1.0);
}

struct KindCase {
    const char* name;
    WorkerEvent event;
    Rgba fill;
    Rgba text;
    // Whether the fill spans the whole bar, so that its right end shows the fill rather than the
    // track.
    bool full;
};

TEST_F(LauncherWindowLook, StatusBarColoursByStatusKind) {
    const std::vector<KindCase> cases = {
        {"progress", WorkerEvent::Progress{"Checking files", 0.3f}, green, white, false},
        {"plain", WorkerEvent::Status{"Server is online"}, amber, dark_grey, true},
        {"error", WorkerEvent::Error{"Failed to get server status"}, red, white, true},
        {"ready", WorkerEvent::State{WorkerState::Ready}, green, white, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({c.event});
        const auto image = pixels(c.name);
        const Rect bar = window->layout().status_bar;
        const int top = int(bar.y0 + 8);
        EXPECT_PIXEL(image, int(bar.x0 + 36), top, c.fill);
        // Progress at 0.3 leaves the right end on the track; a plain status, an error and Ready
        // fill the bar completely.
        EXPECT_PIXEL(image, int(bar.x1 - 14), top, c.full ? c.fill : track);
        const Rect text{bar.x0 + 8, bar.y0 + 16, bar.x0 + 400, bar.y1 - 16};
        EXPECT_GT(count_pixels(image, text, c.text, 1), 20) << "status text colour";
    }
}

TEST_F(LauncherWindowLook, StatusBarFillIsClampedAndNeverNarrowerThanTheBar) {
    const float width = window->layout().status_bar.width();
    // From x = 16.5 to 783.5; the bar is 72 pixels high (511.5 to 583.5).
    ASSERT_EQ(width, 767.0f);
    for (auto [fraction, fill_end] : std::vector<std::pair<float, float>>{
             {0.0f, 72}, {-3.0f, 72}, {0.05f, 72}, {0.5f, 383.5f}, {1.0f, width}, {7.0f, width}}) {
        SCOPED_TRACE(fraction);
        show({WorkerEvent::Progress{"x", fraction}});
        const auto image = pixels(std::to_string(fraction));
        const Rect bar = window->layout().status_bar;
        const int top = int(bar.y0 + 8);
        // 13 pixels inside the fill's end must be green and, unless the bar is full, 12 pixels
        // past it must be the track.
        EXPECT_PIXEL(image, int(bar.x0 + fill_end - 13), top, green);
        if (fill_end < width) {
            EXPECT_PIXEL(image, int(bar.x0 + fill_end + 12), top, track);
        }
    }
}

TEST_F(LauncherWindowLook, LongStatusTextStaysOnOneLineInsideTheBar) {
    std::string text;
    while (text.size() < 200)
        text += "Downloading WWWWWWWW.dat (123.45 MiB / 987.65 MiB) ";
    show({WorkerEvent::Status{text}});
    const auto image = pixels();
    const auto& l = window->layout();
    // Between the bar and the action button only the status panel shows...
    const Rect gap{l.status_bar.x1 + 1, l.status_bar.y0, l.action_button.x0 - 2, l.status_bar.y1};
    // Every pixel between the bar and the button, across all 72 rows of the bar, must be the panel
    // fill: the text is clipped at the bar.
    EXPECT_EQ(count_pixels(image, gap, panel, 1), int(gap.width() + 0.5f) * 72);
    // ...and nothing wrapped below the bar.
    const Rect below{100, l.status_bar.y1 + 1, 700, l.status_panel.y1 - 3};
    // A 600-pixel-wide strip below the bar down to near the panel's bottom, again panel fill only.
    EXPECT_EQ(count_pixels(image, below, panel, 1), 600 * int(below.height() + 0.5f));
    EXPECT_GT(count_pixels(image,
                           {l.status_bar.x1 - 60, l.status_bar.y0 + 16, l.status_bar.x1,
                            l.status_bar.y1 - 16},
                           dark_grey, 1),
              10)
        << "the text runs to the bar's right edge";
}

// WAIT looks the same idle, hovered and pressed, without the grown outline, and the final release
// over it sends nothing.
TEST_F(LauncherWindowLook, WaitKeepsItsNoClicksLookUnderThePointer) {
    ASSERT_TRUE(frames(1));
    const Rect button = window->layout().action_button;
    EXPECT_EQ(button, (Rect{818.5f, 515.5f, 973.5f, 579.5f}));
    const int cx = int((button.x0 + button.x1) / 2), top = int(button.y0);
    for (const char* where : {"idle", "hovered", "pressed"}) {
        SCOPED_TRACE(where);
        if (std::string(where) != "idle")
            pointer(cx, button.y0 + 30, std::string(where) == "pressed");
        ASSERT_TRUE(frames(2));
        const auto image = pixels(where);
        EXPECT_PIXEL(image, cx, top + 6, ui::no_clicks_look.fill);
        EXPECT_PIXEL(image, cx, top, ui::no_clicks_look.outline);
        // The pixel above the top edge is still panel, so the button has not grown.
        EXPECT_PIXEL(image, cx, top - 1, panel) << "no growth";
        EXPECT_GT(count_pixels(image, button, ui::no_clicks_look.text, 1), 50) << "caption";
    }
    pointer(cx, button.y0 + 30, false);
    ASSERT_TRUE(frames(1));
    EXPECT_TRUE(sent_commands().empty());
}

TEST_F(LauncherWindowLook, PlayFollowsThePointerWithTheButtonStateColours) {
    show({WorkerEvent::State{WorkerState::Ready}});
    const Rect button = window->layout().action_button;
    const int cx = int((button.x0 + button.x1) / 2), top = int(button.y0);
    struct Case {
        const char* name;
        std::optional<bool> pointer_down; // no value: pointer elsewhere
        const ui::WidgetLook& look;
    };
    for (const auto& c :
         {Case{"idle", std::nullopt, ui::idle_look}, Case{"hovered", false, ui::hovered_look},
          Case{"pressed", true, ui::pressed_look}}) {
        SCOPED_TRACE(c.name);
        if (c.pointer_down)
            pointer(cx, button.y0 + 30, *c.pointer_down);
        else
            pointer(500, 300, false);
        ASSERT_TRUE(frames(2));
        const auto image = pixels(c.name);
        EXPECT_PIXEL(image, cx, top + 6, c.look.fill);
        EXPECT_GT(count_pixels(image, button, c.look.text, 1), 50) << "caption";
        // Looks with an outline width draw their frame one pixel beyond the button's top;
        // otherwise the panel shows there.
        if (c.look.outline_width > 0)
            EXPECT_PIXEL(image, cx, top - 1, c.look.outline) << "outline of the grown frame";
        else
            EXPECT_PIXEL(image, cx, top - 1, panel);
    }
    // Moving away before releasing is no click.
    pointer(500, 300, true);
    ASSERT_TRUE(frames(1));
    pointer(500, 300, false);
    ASSERT_TRUE(frames(1));
    EXPECT_TRUE(sent_commands().empty());
}

TEST_F(LauncherWindowLook, LinksRowShowsTheVersionTextAtTheRight) {
    ASSERT_TRUE(frames(1));
    const auto image = pixels();
    const auto& l = window->layout();
    const std::string& version = window->state()->version_text();
    // A three-part version, a dash and seven lower-case hex digits.
    EXPECT_TRUE(std::regex_match(version, std::regex("1\\.0\\.1-[0-9a-f]{7}"))) << version;
    EXPECT_GT(count_pixels(
                  image, {l.links_row.x1 - 80, l.links_row.y1 - 16, l.links_row.x1, l.links_row.y1},
                  ui::text_colour, 45),
              10)
        << "small grey glyphs";
    EXPECT_LT(l.control_panel_link.x1, l.register_link.x0);
    EXPECT_GT(count_pixels(image, l.control_panel_link, ui::idle_look.text, 1), 30);
    EXPECT_GT(count_pixels(image, l.register_link, ui::idle_look.text, 1), 30);
    // The separator lies the item spacing plus 3 pixels right of the control panel link, halfway
    // down the links row.
    const float separator_x = l.control_panel_link.x1 + ui::item_spacing_x + 3;
    EXPECT_PIXEL(image, int(separator_x), int((l.links_row.y0 + l.links_row.y1) / 2),
                 ui::links_separator, 3);
}

} // namespace
} // namespace qel::test
