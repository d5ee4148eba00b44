#pragma once
// Where everything sits in the 1000 x 600 window. Pure geometry: the heights follow from the font
// sizes (a line of text is as high as its font size), the margins and the minimum sizes. Every
// length is in logical pixels; the display's scale maps them to the window's pixels.

namespace qel::ui {

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    Rect shrunk(float by) const { return {x0 + by, y0 + by, x1 - by, y1 - by}; }
    Rect grown(float by) const { return shrunk(-by); }
    Rect scaled(float by) const { return {x0 * by, y0 * by, x1 * by, y1 * by}; }
    bool operator==(const Rect&) const = default;
};

struct WindowLayout {
    Rect window;
    Rect body;
    Rect title_bar;
    Rect close_button;
    Rect content;
    Rect picture;
    Rect bottom_panel;
    Rect status_panel;
    Rect action_panel;
    Rect action_button;
    Rect status_bar;
    Rect links_panel;
    Rect links_row;
    // Placed by the drawing, which measures the captions.
    Rect control_panel_link;
    Rect register_link;
};

// `action_panel_width`: the action button panel's remembered width in logical pixels (at least
// 200, grown to fit a caption wider than it). The rectangles are in window pixels at `scale`.
WindowLayout window_layout(float action_panel_width, float scale = 1.0f);

// The width the action button panel needs for a caption of `caption_width`.
float action_panel_width_for(float caption_width);

inline constexpr float min_action_panel_width = 200.0f;
inline constexpr float picture_width = 1551.0f;
inline constexpr float picture_height = 881.0f;

} // namespace qel::ui
