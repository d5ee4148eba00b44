/*
 * Computes every rectangle of the fixed-size window in logical pixels from the theme's sizes and
 * local margins, then multiplies them all by the display's scale in one final pass. Each panel's
 * height is the larger of its minimum and its content plus margins. The two link rectangles stay
 * empty here for the drawing to fill.
 */
#include "ui/layout.hpp"

#include "ui/theme.hpp"

#include <algorithm>

namespace qel::ui {
namespace {

constexpr float panel_margin = 15.0f;
constexpr float action_margin_left = 35.0f, action_margin_right = 10.0f;
constexpr float action_margin_y = 4.0f;
constexpr float min_bottom_panel_height = 144.0f;
constexpr float min_status_panel_height = 80.0f;
constexpr float min_links_panel_height = 20.0f;

// Text plus vertical padding, never below the minimum button height: for the action font, max(18,
// 60 + 2) = 62.
float button_height(float font_size) {
    return std::max(min_button_height, font_size + 2 * button_padding_y);
}

} // namespace

// Caption plus both margins and the padding, never below 200: a caption 300 wide gives 35 + 10 +
// 300 + 8 = 353, and one 100 wide gives 200.
float action_panel_width_for(float caption_width) {
    return std::max(min_action_panel_width, action_margin_left + action_margin_right +
                                                caption_width + 2 * button_padding_x);
}

WindowLayout window_layout(float action_panel_width, float scale) {
    WindowLayout l;
    l.window = {0, 0, float(window_width), float(window_height)};
    l.body = l.window.shrunk(1);
    l.title_bar = {l.window.x0, l.window.y0, l.window.x1, l.window.y0 + title_bar_height};
    l.close_button = {l.window.x1 - 52.5f, l.window.y0, l.window.x1 - 12.5f,
                      l.window.y0 + title_bar_height};
    l.content =
        Rect{l.window.x0, l.window.y0 + title_bar_height, l.window.x1, l.window.y1}.shrunk(1.5f);

    // The picture keeps the window's width; its bottom edge is the smaller of the scaled height
    // (taken as a y coordinate) and 25 above the content's bottom. The panels cover its lower part.
    const float scaled_height = picture_height * l.content.width() / picture_width;
    l.picture = {l.content.x0, l.content.y0, l.content.x1,
                 std::min(l.content.y1 - 25.0f, scaled_height)};

    // Status panel at the bottom: the status bar beside the action button panel.
    const float status_content_height =
        std::max(status_bar_height, button_height(action_font_size) + 2 * action_margin_y);
    // With the theme's sizes: status content max(72, 62 + 8) = 72, status panel max(80, 72 + 30) =
    // 102, links panel max(20, 34 + 30) = 64, bottom panel max(144, 166) = 166.
    const float status_height =
        std::max(min_status_panel_height, status_content_height + 2 * panel_margin);
    // Links panel above it: one row of link buttons.
    const float links_height =
        std::max(min_links_panel_height, button_height(link_font_size) + 2 * panel_margin);
    const float bottom_height = std::max(min_bottom_panel_height, status_height + links_height);

    l.bottom_panel = {l.content.x0, l.content.y1 - bottom_height, l.content.x1, l.content.y1};
    l.status_panel = {l.content.x0, l.content.y1 - status_height, l.content.x1, l.content.y1};
    const Rect status_content = l.status_panel.shrunk(panel_margin);

    // The upper bound is raised to at least the minimum because std::clamp needs lo <= hi; a
    // remembered width wider than the status content is cut down to it.
    const float panel_width = std::clamp(action_panel_width, min_action_panel_width,
                                         std::max(min_action_panel_width, status_content.width()));
    l.action_panel = {status_content.x1 - panel_width, status_content.y0, status_content.x1,
                      status_content.y1};
    l.action_button = {l.action_panel.x0 + action_margin_left, l.action_panel.y0 + action_margin_y,
                       l.action_panel.x1 - action_margin_right,
                       l.action_panel.y1 - action_margin_y};

    // The bar fills the room left of the action panel but keeps at least 96; with the default 200
    // panel it spans 783.5 - 16.5 = 767.
    const float bar_width = std::max(l.action_panel.x0 - status_content.x0, 96.0f);
    const float bar_top =
        status_content.y0 + std::max(0.0f, (status_content.height() - status_bar_height) / 2);
    l.status_bar = {status_content.x0, bar_top, status_content.x0 + bar_width,
                    bar_top + status_bar_height};

    l.links_panel = {l.content.x0, l.bottom_panel.y0, l.content.x1,
                     l.bottom_panel.y0 + links_height};
    l.links_row = l.links_panel.shrunk(panel_margin);
    // Scaling is skipped at 1 so the logical values stay exact; the two link rectangles are not in
    // the list because the drawing places them in window pixels.
    if (scale != 1.0f)
        for (Rect* r : {&l.window, &l.body, &l.title_bar, &l.close_button, &l.content, &l.picture,
                        &l.bottom_panel, &l.status_panel, &l.action_panel, &l.action_button,
                        &l.status_bar, &l.links_panel, &l.links_row})
            *r = r->scaled(scale);
    return l;
}

} // namespace qel::ui
